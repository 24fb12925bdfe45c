/*
 * Derives two machine identifiers from the host name and the hardware addresses of the network
 * interfaces. allMACs filters and sorts the addresses, so neither result depends on the order in
 * which the interfaces are listed. HWID hashes the host name followed by the raw addresses with
 * SHA-256; MACID is the first sorted address alone, in hex. Changing the filter, the sort order or
 * the letter case can change the identifiers.
 */
#include "hwid/hwid.hpp"

#include <algorithm>
#include <span>

#include "core/sha256.hpp"
#include "core/text.hpp"

namespace quelta::hwid {

namespace {

std::span<const unsigned char> bytesOf(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// "aa:bb:cc:..." as the sort order wants it.
std::string colonText(std::string_view address) {
  std::string hex = toHex(bytesOf(address));
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i > 0) out.push_back(':');
    out.append(hex, i, 2);
  }
  return out;
}

bool allZero(std::string_view address) {
  return std::all_of(address.begin(), address.end(), [](char c) { return c == 0; });
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

std::vector<std::string> allMACs(const std::vector<platform::NetworkInterface>& interfaces) {
  // The raw bytes travel beside the sort text because HWID hashes the bytes, not the text.
  std::vector<std::pair<std::string, std::string>> keyed;  // text, raw bytes
  for (const auto& nic : interfaces) {
    if (nic.loopback || nic.hardwareAddress.empty() || allZero(nic.hardwareAddress)) continue;
    keyed.emplace_back(colonText(nic.hardwareAddress), nic.hardwareAddress);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [text, raw] : keyed) out.push_back(std::move(raw));
  return out;
}

std::string HWID(std::string_view hostName,
                 const std::vector<platform::NetworkInterface>& interfaces) {
  Sha256 hash;
  hash.update(hostName);
  // With no usable address the hash covers the host name alone, while MACID returns an empty
  // string.
  for (const auto& address : allMACs(interfaces)) hash.update(std::string_view(address));
  return upper(hash.hexDigest());
}

std::string MACID(const std::vector<platform::NetworkInterface>& interfaces) {
  auto addresses = allMACs(interfaces);
  if (addresses.empty()) return "";
  return upper(toHex(bytesOf(addresses.front())));
}

std::string HWID() { return HWID(platform::hostName(), platform::networkInterfaces()); }
std::string MACID() { return MACID(platform::networkInterfaces()); }

}  // namespace quelta::hwid
