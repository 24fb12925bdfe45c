// The game service's small documents: the client configuration, the news feed and the server
// status.
#include "app/app.hpp"
#include "core/json.hpp"
#include "prefs/prefs.hpp"
#include "remotecfg/remotecfg.hpp"

namespace quelta::app {

// The configuration can move the game server that receives the session token: it is applied
// only when the signed release lists it.
Result<remotecfg::Outcome> RefreshConfig(App& a, const Context& ctx) {
  if (a.Config.ClientConfigURL.empty()) return Unexpected(remotecfg::Fetch(ctx, *a.Client, "").error());
  auto signedBy = signedRelease(a, ctx);
  if (!signedBy) return Unexpected(signedBy.error());
  auto listed = [&](std::string_view body) -> Error {
    if (!*signedBy) return {};
    return trust::checkCovered((*signedBy)->release, trust::ClientConfigName, body);
  };
  auto settings = remotecfg::Fetch(ctx, *a.Client, a.Config.ClientConfigURL, listed);
  if (!settings) return Unexpected(settings.error());
  if (*signedBy)
    if (Error err = a.Trust.keep(**signedBy)) return Unexpected(err);
  return remotecfg::Apply(a.Config, *settings, prefs::IsDev());
}

Result<news::Feed> News(const App& a, const Context& ctx) {
  auto feed = news::Fetch(ctx, a.Client.get(), a.Config.NewsURL);
  if (!feed) return Unexpected(feed.error());
  feed->ResolveLinks(a.Config.WebBase);
  return feed;
}

// Works on the body alone, with no App or request, so a decoding failure reaches ServerStatus's
// caller through the same Result as a failed request.
Result<ServerStatus> parseServerStatus(std::string_view body) {
  return json::decodeDocument<app::ServerStatus>(body);
}

Result<ServerStatus> FetchServerStatus(const App& a, const Context& ctx) {
  auto body = http::getDocument(ctx, *a.Client, a.Config.StatusURL, MaxStatusSize, "status");
  if (!body) return Unexpected(body.error());
  return parseServerStatus(*body);
}

}  // namespace quelta::app
