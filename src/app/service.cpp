// The game service's small documents: the client configuration, the news feed and the server
// status.
#include "app/app.hpp"
#include "core/json.hpp"
#include "prefs/prefs.hpp"
#include "remotecfg/remotecfg.hpp"

namespace quelta::app {

// The configuration can move the game server that receives the session token: it is applied
// only when the signed release lists it.
Result<remotecfg::Outcome> App::RefreshConfig(const Context& ctx) {
  if (Config.ClientConfigURL.empty()) return Unexpected(remotecfg::Fetch(ctx, *Client, "").error());
  auto signedBy = signedRelease(ctx);
  if (!signedBy) return Unexpected(signedBy.error());
  auto listed = [&](std::string_view body) -> Error {
    if (!*signedBy) return {};
    return trust::checkCovered((*signedBy)->release, trust::ClientConfigName, body);
  };
  auto settings = remotecfg::Fetch(ctx, *Client, Config.ClientConfigURL, listed);
  if (!settings) return Unexpected(settings.error());
  if (*signedBy)
    if (Error err = keepTrusted(**signedBy)) return Unexpected(err);
  return remotecfg::Apply(Config, *settings, prefs::IsDev());
}

Result<news::Feed> App::News(const Context& ctx) const {
  auto feed = news::Fetch(ctx, Client.get(), Config.NewsURL);
  if (!feed) return Unexpected(feed.error());
  feed->ResolveLinks(Config.WebBase);
  return feed;
}

Result<ServerStatus> parseServerStatus(std::string_view body) {
  return json::decodeDocument<app::ServerStatus>(body);
}

Result<ServerStatus> App::ServerStatus(const Context& ctx) const {
  auto body = http::getDocument(ctx, *Client, Config.StatusURL, MaxStatusSize, "status");
  if (!body) return Unexpected(body.error());
  return parseServerStatus(*body);
}

}  // namespace quelta::app
