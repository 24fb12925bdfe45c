/*
 * Decodes the pushed document and copies its acceptable values into the configuration. Decode
 * settles the JSON types; whether a value may be used is judged in Apply, field by field, so one
 * refused value does not hold back the others. The host check and the web address check both end
 * in validHost, for which hostPortOf puts host and port of a parsed URL back together. No state is
 * kept between calls.
 */
#include <arpa/inet.h>

#include <algorithm>

#include "core/json.hpp"
#include "core/text.hpp"
#include "remotecfg/remotecfg.hpp"

namespace quelta::remotecfg {

namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The length limit runs before the parse, so the number stays small. Leading zeros pass: "00080"
// is port 80, while "0" and "65536" fail the range.
bool validPort(std::string_view s) {
  if (s.size() > 5 || !allDigits(s)) return false;
  auto port = parseInt(s);
  return port && *port >= 1 && *port <= 65535;
}

// inet_pton wants NUL-terminated text, hence the copy of the view; it returns 1 only when the
// whole text is an address.
bool ipv4(std::string_view s) {
  in_addr addr{};
  return ::inet_pton(AF_INET, std::string(s).c_str(), &addr) == 1;
}

bool ipv6(std::string_view s) {
  in6_addr addr{};
  return ::inet_pton(AF_INET6, std::string(s).c_str(), &addr) == 1;
}

// Letters, digits and inner hyphens, 1 to 63 of them.
bool dnsLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A host name of dot-separated labels whose last label is not a number (that would be a
// broken IPv4 address such as 1.2.3).
bool dnsName(std::string_view s) {
  // 253 characters is the longest a DNS name can be in its written form.
  if (s.empty() || s.size() > 253) return false;
  auto labels = split(s, '.');
  return std::all_of(labels.begin(), labels.end(), dnsLabel) && !allDigits(labels.back());
}

// The host of a web address in the form validHost reads: an IPv6 address in brackets again.
std::string hostPortOf(const http::UrlTarget& t) {
  // A colon marks an IPv6 address, so "::1" with port "8080" becomes "[::1]:8080". Without the
  // brackets validHost would take the first colon for the start of the port.
  std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  return t.port.empty() ? host : host + ":" + t.port;
}

bool loopback(std::string_view host) {
  if (equalFold(host, "localhost") || host == "::1") return true;
  in_addr addr{};
  return ::inet_pton(AF_INET, std::string(host).c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

// The line of a refused value: its key, an excerpt of the value (without a password it may
// hold) and why.
std::string refusal(std::string_view key, std::string_view value, std::string_view why) {
  return fmt::format("{} {}: {}", key, quote(excerpt(http::redacted(value))), why);
}

}  // namespace

bool validHost(std::string_view s) {
  // A NUL would end the text early for inet_pton, and for the client's command line.
  if (s.empty() || s.size() > 255 || s.find('\0') != std::string_view::npos) return false;
  std::string_view host = s, port;
  // Kept apart from port, so that "example.com:" fails on its empty port instead of passing as a
  // host without one.
  bool hasPort = false;
  if (s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:443" close is 4, which makes host "::1" and rest ":443".
    host = s.substr(1, close - 1);
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!ipv6(host)) return false;
    hasPort = !rest.empty();
    port = hasPort ? rest.substr(1) : rest;
  } else {
    size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
      host = s.substr(0, colon);
      port = s.substr(colon + 1);
      hasPort = true;
    }
    if (!ipv4(host) && !dnsName(host)) return false;
  }
  return !hasPort || validPort(port);
}

bool validWebURL(std::string_view s, bool developer) {
  auto t = http::target(s);
  if (!t || t->host.empty() || !validHost(hostPortOf(*t))) return false;
  if (t->scheme == "https") return true;
  return t->scheme == "http" && developer && loopback(t->host);
}

Result<Settings> Decode(std::string_view body) {
  auto settings = json::decodeDocument<Settings>(body);
  if (!settings) return Unexpected(Error::wrap(settings.error(), "client config"));
  return settings;
}

Outcome Apply(config::Config& cfg, const Settings& settings, bool developer) {
  Outcome out;
  auto take = [&out](std::string_view key, std::string_view value, bool valid, std::string_view why,
                     std::string& field) {
    // Tested before valid: the callers work out valid for absent keys too, and those would
    // otherwise be listed as refused.
    if (value.empty()) return;
    if (!valid) return out.refused.push_back(refusal(key, value, why));
    field = value;
    out.applied.emplace_back(key);
  };
  auto server = trimSpace(settings.GameServer);
  take("gameServer", server, validHost(server), "not a host name or address", cfg.GameServer);
  // The range is checked on the 64-bit number, before the cast: 4294967376 would turn into 80 in a
  // 32-bit int.
  if (settings.GamePort >= 1 && settings.GamePort <= 65535) {
    cfg.GamePort = static_cast<int>(settings.GamePort);
    out.applied.emplace_back("gamePort");
  } else if (settings.GamePort != 0) {
    out.refused.push_back(fmt::format("gamePort {}: not a port from 1 to 65535", settings.GamePort));
  }
  auto store = trimSpace(settings.StoreURL);
  take("storeUrl", store, validHost(store) || validWebURL(store, developer), "neither a host nor an https address",
       cfg.StoreURL);
  auto web = trimSpace(settings.WebBase);
  take("webBase", web, validWebURL(web, developer), "not an https address", cfg.WebBase);
  // Asks whether the key was present, not what it holds, so an explicit false is applied as well.
  if (settings.TestServer) {
    cfg.TestServerOpen = *settings.TestServer;
    out.applied.emplace_back("testServer");
  }
  return out;
}

}  // namespace quelta::remotecfg
