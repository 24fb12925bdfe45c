// SHA-256 through OpenSSL's EVP interface (it uses the CPU's SHA extensions), hex digests,
// and the case-insensitive digest comparison used everywhere.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quelta {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const char> data);
  void update(std::string_view data) { update(std::span<const char>(data.data(), data.size())); }
  // The digest as 64 lower-case hex digits; the hash starts over afterwards.
  std::string hexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha256Hex(std::string_view data);
std::string toHex(std::span<const unsigned char> bytes);
// Digest comparison ignores letter case.
bool digestEqual(std::string_view a, std::string_view b);
// True for a SHA-256 written in hexadecimal: 64 digits, either letter case.
bool isHexDigest(std::string_view s);

}  // namespace quelta
