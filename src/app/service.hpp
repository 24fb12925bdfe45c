// The service's small documents as the window and lumo-cli show them: the server status and
// the deadlines of each request (service.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "remotecfg/remotecfg.hpp"
#include "news/news.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::app {

class App;

// The game server's state as the service reports it; each field is absent when the
// document leaves it out or gives null.
struct ServerStatus {
  std::optional<bool> Up;
  std::optional<int64_t> Online;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("up", self.Up);
    v("online", self.Online);
  }
};

// At most this much of the status answer is read.
inline constexpr int64_t MaxStatusSize = 4096;
// The parsing step of FetchServerStatus, on the bytes read.
Result<ServerStatus> parseServerStatus(std::string_view body);

// Deadlines the callers set for the service's small documents (all on the API client).
inline constexpr std::chrono::seconds RemoteConfigLimit{5};
inline constexpr std::chrono::seconds NewsLimit{15};
inline constexpr std::chrono::seconds StatusLimit{10};

// The service's client configuration (ClientConfigURL, API client) applied to Config, web
// addresses by the rules of developer mode when prefs::IsDev(): the keys applied and the
// values refused, or the fetch's error with Config unchanged. Only while no other task
// uses the application object.
Result<remotecfg::Outcome> RefreshConfig(App& a, const Context& ctx);
// The news feed (NewsURL, API client) with its links resolved against WebBase; the errors
// of news::Fetch.
Result<news::Feed> News(const App& a, const Context& ctx);
// The server status (StatusURL, API client). Fails with the transport's error (at once for
// an empty StatusURL), "status: HTTP " + the status line for any status but 200, a read
// error, or the parse error of the first MaxStatusSize bytes; no record with any error.
Result<ServerStatus> FetchServerStatus(const App& a, const Context& ctx);

}  // namespace quelta::app
