// The configuration the game service pushes at start-up: a small JSON document that may move
// the game server, its port, the item shop and the website, and open or close the choice of
// the test server, without a new launcher release.
//
//   auto settings = remotecfg::Fetch(ctx, client, cfg.ClientConfigURL);
//   if (settings) applied = remotecfg::Apply(cfg, *settings);
//
// Nothing is stored; the next start fetches the document again.
#pragma once

#include <functional>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "http/client.hpp"

namespace quelta::remotecfg {

// The document; every key is optional, other keys are ignored, keys match ignoring case.
struct Settings {
  std::string GameServer;
  int64_t GamePort = 0;  // wide, so an out-of-range number is skipped instead of failing
  std::string StoreURL;
  std::string WebBase;
  std::optional<bool> TestServer;  // absent or null: the field is left alone

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("gameServer", self.GameServer);
    v("gamePort", self.GamePort);
    v("storeUrl", self.StoreURL);
    v("webBase", self.WebBase);
    v("testServer", self.TestServer);
  }
};

// At most this much of the answer is read.
inline constexpr int64_t MaxDocumentSize = 64 << 10;

// GETs url with "Cache-Control: no-cache" under ctx and decodes the answer. Fails with
// "no client-config endpoint configured" for an empty url (no request is made), with the
// transport's error unchanged, with "client config: http N" for any status but 200, with a
// read error unchanged, and with "client config: " + the decoding error when the first
// MaxDocumentSize bytes are not exactly one JSON object of the right types (a document cut
// at the limit, trailing data, a string where a number belongs). The body is always closed.
// Checks the body before it is decoded (the signed release lists it); its error is Fetch's.
using BodyCheck = std::function<Error(std::string_view body)>;
Result<Settings> Fetch(const Context& ctx, const http::Client& client, std::string_view url,
                       const BodyCheck& check = {});

// The decoding step of Fetch, on the bytes read.
Result<Settings> Decode(std::string_view body);

// What Apply did: the keys it took, in the order below, and one line for each value it
// refused, such as `storeUrl "javascript:alert(1)": neither a host nor an https address`
// (the value quoted, cut to an excerpt).
struct Outcome {
  std::vector<std::string> applied;
  std::vector<std::string> refused;
};

// Sets the fields of cfg that the document gives acceptable values for, each independently,
// with surrounding white space trimmed from the strings; a refused value leaves its field as
// it was. The keys, in this order: "gameServer" (a valid host), "gamePort" (1 to 65535),
// "storeUrl" (a valid host or web URL), "webBase" (a valid web URL), "testServer" (present).
// An empty string and a port of 0 count as absent. developer: developer mode (QUELTA_DEV),
// where a web URL may also be plain http to this machine.
Outcome Apply(config::Config& cfg, const Settings& settings, bool developer = false);

// A DNS name (letters, digits and inner hyphens in dot-separated labels), an IPv4 address or
// an IPv6 address in brackets, with an optional ":port" (1 to 65535); at most 255 bytes. So
// nothing that starts with "-" (which the game client would read as an option of its own),
// no scheme, path, user or blank.
bool validHost(std::string_view s);
// Parses as a URL whose host is a valid host and whose scheme is https; with developer, also
// http when the host is this machine (localhost, 127.0.0.0/8, [::1]).
bool validWebURL(std::string_view s, bool developer = false);

}  // namespace quelta::remotecfg
