/*
 * Decodes the pushed configuration and copies its usable values into the launcher's Config. Decode
 * rejects a malformed document as a whole, while Apply judges each field alone, so one bad value
 * does not block the others.
 */
#include "core/json.hpp"
#include "core/text.hpp"
#include "remotecfg/remotecfg.hpp"

namespace quelta::remotecfg {

bool validHost(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  if (s.find_first_of(" \t/\\?#@") != std::string_view::npos) return false;
  return s.find("://") == std::string_view::npos;
}

bool validWebURL(std::string_view s) {
  if (s.empty()) return false;
  std::string scheme = http::scheme(s);
  return (scheme == "http" || scheme == "https") && !http::host(s).empty();
}

Result<Settings> Decode(std::string_view body) {
  auto settings = json::decodeDocument<Settings>(body);
  if (!settings) return Unexpected(Error::wrap(settings.error(), "client config"));
  return settings;
}

std::vector<std::string> Apply(config::Config& cfg, const Settings& settings) {
  std::vector<std::string> applied;
  if (auto server = trimSpace(settings.GameServer); validHost(server)) {
    cfg.GameServer = server;
    applied.emplace_back("gameServer");
  }
  // The range check comes before the cast, so no value is changed by narrowing: 65536 is skipped,
  // and so is the 0 of an absent key.
  if (settings.GamePort >= 1 && settings.GamePort <= 65535) {
    cfg.GamePort = static_cast<int>(settings.GamePort);
    applied.emplace_back("gamePort");
  }
  if (auto store = trimSpace(settings.StoreURL); !store.empty() && (validHost(store) || validWebURL(store))) {
    cfg.StoreURL = store;
    applied.emplace_back("storeUrl");
  }
  if (auto web = trimSpace(settings.WebBase); validWebURL(web)) {
    cfg.WebBase = web;
    applied.emplace_back("webBase");
  }
  // Tests presence, not the value, so an explicit false is applied too.
  if (settings.TestServer) {
    cfg.TestServerOpen = *settings.TestServer;
    applied.emplace_back("testServer");
  }
  return applied;
}

}  // namespace quelta::remotecfg
