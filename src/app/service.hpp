// The service's small documents as the window and lumo-cli show them: the server status and
// the deadlines of each request (service.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace quelta::app {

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
// The parsing step of App::ServerStatus, on the bytes read.
Result<ServerStatus> parseServerStatus(std::string_view body);

// Deadlines the callers set for the service's small documents (all on the API client).
inline constexpr std::chrono::seconds RemoteConfigLimit{5};
inline constexpr std::chrono::seconds NewsLimit{15};
inline constexpr std::chrono::seconds StatusLimit{10};

}  // namespace quelta::app
