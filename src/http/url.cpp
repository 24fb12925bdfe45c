// URL helpers: form encoding the way browsers (and Go's url.Values) do it, and reference
// resolution after RFC 3986 section 5.2.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "core/text.hpp"
#include "http/client.hpp"
#include "http/url_parts.hpp"

namespace quelta::http {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void appendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(hexDigits[c >> 4]);
  out.push_back(hexDigits[c & 15]);
}

// The has flags tell an empty component from an absent one: "a?" has an empty query and "a" has
// none, and compose writes the question mark only for the first.
struct UrlParts {
  std::string scheme;
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;
};

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

// An empty string passes, which lets "host:" through with an empty port.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// host[:port] after the user information.
std::string_view authorityHostPort(std::string_view authority) {
  // The last @ ends the user information, so one inside a password does not cut the host:
  // "u:p@q@h" yields "h".
  auto at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

bool validAuthority(std::string_view authority) {
  if (authority.find_first_of(" <>\"{}|\\^`") != std::string_view::npos) return false;
  std::string_view hp = authorityHostPort(authority);
  // A bracketed host holds colons of its own, so the port is sought only after the closing
  // bracket: "[::1]:8080" leaves ":8080".
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = hp.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && allDigits(rest.substr(1)));
  }
  auto colon = hp.rfind(':');
  return colon == std::string_view::npos || allDigits(hp.substr(colon + 1));
}

// Peels the string apart in a fixed order: fragment, scheme, query, authority, then the path as
// the rest. The order matters, since a # ends everything before it and a ? ends the authority.
// Components keep their text as written, percent escapes included; a control character, a
// malformed escape or a bad scheme or authority fails the whole parse.
std::optional<UrlParts> parseUrl(std::string_view s) {
  if (hasControl(s)) return std::nullopt;
  UrlParts u;
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  auto colon = s.find(':');
  auto delim = s.find_first_of("/?");
  // Only a colon before the first / or ? counts as the end of a scheme, so "a/b:c" is a plain
  // path.
  if (colon != std::string_view::npos && (delim == std::string_view::npos || colon < delim)) {
    // A colon in the first segment is a scheme, or the reference cannot be parsed.
    if (!validScheme(s.substr(0, colon))) return std::nullopt;
    u.scheme = s.substr(0, colon);
    s.remove_prefix(colon + 1);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  if (s.starts_with("//")) {
    auto end = s.find('/', 2);
    u.hasAuthority = true;
    u.authority = s.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    if (!validAuthority(u.authority)) return std::nullopt;
  }
  u.path = s;
  if (!validEscapes(u.authority) || !validEscapes(u.path) || !validEscapes(u.query) ||
      !validEscapes(u.fragment)) {
    return std::nullopt;
  }
  return u;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view path) {
  std::string in(path);
  std::string out;
  size_t i = 0;
  auto rest = [&] { return std::string_view(in).substr(i); };
  // Drops the last segment with its slash. With nothing left to drop, out stays empty, so "/../a"
  // gives "/a" and never climbs above the root.
  auto popSegment = [&] {
    auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  // Each pass consumes a dot segment or copies a plain one. For "/a/b/../c", "/a" and "/b" are
  // copied, "/../" pops "/b", and "/c" follows, giving "/a/c".
  while (i < in.size()) {
    std::string_view r = rest();
    if (r.starts_with("../")) {
      i += 3;
    } else if (r.starts_with("./")) {
      i += 2;
    } else if (r.starts_with("/./")) {
      i += 2;
    } else if (r == "/.") {
      // The shortened input leaves one slash for the next pass to copy, so the trailing slash
      // survives: "/a/." becomes "/a/".
      in.replace(i, 2, "/");
    } else if (r.starts_with("/../")) {
      i += 3;
      popSegment();
    } else if (r == "/..") {
      in.replace(i, 3, "/");
      popSegment();
    } else if (r == "." || r == "..") {
      i = in.size();
    } else {
      size_t end = in.find('/', i + 1);
      if (end == std::string::npos) end = in.size();
      out.append(in, i, end - i);
      i = end;
    }
  }
  return out;
}

std::string mergePaths(const UrlParts& base, std::string_view refPath) {
  if (base.hasAuthority && base.path.empty()) return "/" + std::string(refPath);
  auto slash = base.path.rfind('/');
  std::string merged = slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1);
  merged.append(refPath);
  return merged;
}

// Characters that may not appear raw in a URL are written percent-encoded.
std::string escapeLoose(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // The percent sign is left alone: the escapes are already valid by this point, and encoding it
    // would turn %20 into %2520. The range test must come before strchr, which would match a zero
    // byte as its terminator.
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr) {
      appendEscaped(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string compose(const UrlParts& u) {
  std::string out;
  if (!u.scheme.empty()) out.append(toLower(u.scheme)).append(":");
  if (u.hasAuthority) out.append("//").append(u.authority);
  out.append(escapeLoose(u.path));
  if (u.hasQuery) out.append("?").append(escapeLoose(u.query));
  if (u.hasFragment) out.append("#").append(escapeLoose(u.fragment));
  return out;
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string encodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::pair<std::string, std::string>> sorted = fields;
  // A stable sort keeps the order of values under a repeated key: b=2, a=1, b=1 becomes
  // a=1&b=2&b=1.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : sorted) {
    if (!out.empty()) out.push_back('&');
    out.append(queryEscape(key)).append("=").append(queryEscape(value));
  }
  return out;
}

std::string resolveReference(std::string_view base, std::string_view ref) {
  auto b = parseUrl(base);
  auto r = parseUrl(ref);
  if (!b || !r) return {};
  UrlParts t;
  if (!r->scheme.empty()) {
    t = *r;
    t.path = removeDotSegments(r->path);
  } else {
    if (r->hasAuthority) {
      t.hasAuthority = true;
      t.authority = r->authority;
      t.path = removeDotSegments(r->path);
      t.hasQuery = r->hasQuery;
      t.query = r->query;
    } else {
      if (r->path.empty()) {
        // The base may carry dot segments of its own; without them the result resolves to itself.
        t.path = removeDotSegments(b->path);
        // An empty reference keeps the base's query, while "?" replaces it with an empty one.
        t.hasQuery = r->hasQuery || b->hasQuery;
        t.query = r->hasQuery ? r->query : b->query;
      } else {
        t.path = removeDotSegments(r->path.front() == '/' ? r->path : mergePaths(*b, r->path));
        t.hasQuery = r->hasQuery;
        t.query = r->query;
      }
      t.hasAuthority = b->hasAuthority;
      t.authority = b->authority;
    }
    t.scheme = b->scheme;
  }
  t.hasFragment = r->hasFragment;
  t.fragment = r->fragment;
  return compose(t);
}

std::string redacted(std::string_view url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  auto authorityStart = schemeEnd + 3;
  auto authorityEnd = url.find_first_of("/?#", authorityStart);
  std::string_view authority = url.substr(authorityStart, authorityEnd == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : authorityEnd - authorityStart);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.find(':');
  // A colon past the @ belongs to the host and port, and a user name alone has no password to
  // mask.
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  std::string out(url.substr(0, authorityStart + colon + 1));
  out.append("xxxxx");
  out.append(url.substr(authorityStart + at));
  return out;
}

std::string scheme(std::string_view url) {
  auto u = parseUrl(url);
  return u ? toLower(u->scheme) : std::string();
}

std::string host(std::string_view url) {
  auto u = parseUrl(url);
  if (!u || !u->hasAuthority) return {};
  std::string_view hp = authorityHostPort(u->authority);
  // The index of the closing bracket less one is the length inside: "[::1]" has it at 4 and yields
  // the three characters "::1".
  if (!hp.empty() && hp.front() == '[') return std::string(hp.substr(1, hp.find(']') - 1));
  auto colon = hp.rfind(':');
  return std::string(hp.substr(0, colon));
}

namespace {

// The caller must have checked c with isHex, because the last line takes anything else for A to F.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Form decoding of one key or value: '+' is a blank, %XX a byte; nullopt for a bad escape.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The query's parameters in the order written; empty pieces, pieces with ';' and pieces that
// cannot be decoded are dropped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view piece : split(query, '&')) {
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    auto eq = piece.find('=');
    // Without an equals sign eq is npos, so the whole piece becomes the key and the value is
    // empty.
    auto key = queryUnescape(piece.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (key && value) out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace

std::optional<UrlTarget> target(std::string_view url) {
  auto u = parseUrl(url);
  if (!u) return std::nullopt;
  UrlTarget t;
  t.scheme = toLower(u->scheme);
  // A URL without an authority, such as "mailto:x", still succeeds, with only the scheme filled
  // in.
  if (!u->hasAuthority) return t;
  t.hasUserInfo = u->authority.find('@') != std::string::npos;
  std::string_view hp = authorityHostPort(u->authority);
  size_t portAt = std::string_view::npos;
  if (!hp.empty() && hp.front() == '[') {
    size_t close = hp.find(']');
    t.host = hp.substr(1, close - 1);
    if (close + 1 < hp.size()) portAt = close + 1;
  } else {
    portAt = hp.rfind(':');
    t.host = hp.substr(0, portAt);
  }
  if (portAt != std::string_view::npos) t.port = hp.substr(portAt + 1);
  return t;
}

// Replaces every occurrence of key with the one new value. The query is decoded and written anew,
// so its parameters come out sorted by key and pieces that parseQuery drops do not return:
// "?b=1&a=2&b=3" with b set to 9 becomes "?a=2&b=9". A URL that cannot be parsed gives an empty
// string.
std::string withQueryValue(std::string_view url, std::string_view key, std::string_view value) {
  auto u = parseUrl(url);
  if (!u) return {};
  auto params = parseQuery(u->query);
  std::erase_if(params, [key](const auto& p) { return p.first == key; });
  params.emplace_back(std::string(key), std::string(value));
  u->hasQuery = true;
  u->query = encodeForm(params);
  return compose(*u);
}

namespace detail {

std::string hostPort(std::string_view url) {
  auto u = parseUrl(url);
  if (!u || !u->hasAuthority) return {};
  return std::string(authorityHostPort(u->authority));
}

}  // namespace detail

}  // namespace quelta::http
