// The game service's small documents: the client configuration, the news feed and the server
// status.
#include "app/app.hpp"
#include "core/json.hpp"
#include "prefs/prefs.hpp"
#include "remotecfg/remotecfg.hpp"

namespace quelta::app {

Result<remotecfg::Outcome> RefreshConfig(App& a, const Context& ctx) {
  auto settings = remotecfg::Fetch(ctx, *a.Client, a.Config.ClientConfigURL);
  if (!settings) return Unexpected(settings.error());
  return remotecfg::Apply(a.Config, *settings, prefs::IsDev());
}

Result<news::Feed> News(const App& a, const Context& ctx) {
  auto feed = news::Fetch(ctx, a.Client.get(), a.Config.NewsURL);
  if (!feed) return Unexpected(feed.error());
  feed->ResolveLinks(a.Config.WebBase);
  return feed;
}

Result<ServerStatus> parseServerStatus(std::string_view body) {
  return json::decodeDocument<app::ServerStatus>(body);
}

Result<ServerStatus> FetchServerStatus(const App& a, const Context& ctx) {
  auto body = http::getDocument(ctx, *a.Client, a.Config.StatusURL, MaxStatusSize, "status");
  if (!body) return Unexpected(body.error());
  return parseServerStatus(*body);
}

}  // namespace quelta::app
