// The anti-cheat heartbeat of one running client: from its start until it exits, a small
// JSON report to the heartbeat endpoint with the session token, at once and then on a fixed
// schedule. What it reports is fixed when the client starts, so a later launch of another
// client does not change it.
//
// The token goes only into the Authorization header and only over HTTPS; no redirect is
// followed. Nothing else leaves the machine: no store ticket, no local path.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/client.hpp"

namespace quelta::app {

// Each beat is given this long, and this much of its answer is read (and dropped).
inline constexpr std::chrono::seconds beatTimeout{10};
inline constexpr int64_t beatAnswerLimit = 4096;

// What a client's heartbeat sends, taken when the client starts.
struct BeatFacts {
  std::string url;  // the heartbeat endpoint, https
  std::shared_ptr<http::Client> client;
  std::string token;
  int64_t authID = 0;
  int pid = 0;
  std::string launcherVersion;
  int64_t gameVersion = 0;  // of the last manifest; 0 when none
  std::string clientSHA;    // the digest the launch measured; "" when it was unguarded
  std::chrono::milliseconds interval{std::chrono::seconds(30)};
  std::function<void(const std::string&)> onNote;  // may be absent
};

// The body of beat number seq (1, 2, ...): compact JSON, keys in this order.
struct BeatBody {
  int64_t seq = 0;
  int64_t pid = 0;
  int64_t authId = 0;
  std::string launcherVersion;
  int64_t gameVersion = 0;
  std::string clientSha256;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("seq", self.seq);
    v("pid", self.pid);
    v("authId", self.authId);
    v("launcherVersion", self.launcherVersion);
    v("gameVersion", self.gameVersion);
    v("clientSha256", self.clientSha256);
  }
};

// POSTs beat number seq under ctx (at most beatTimeout of it). Any 2xx answer succeeds; a
// transport failure or another status ("HTTP 503 Service Unavailable") is the error.
Error sendBeat(const Context& ctx, const BeatFacts& facts, int64_t seq);

// Runs until ctx ends: a beat at once, then one at each further interval since the start
// (a beat that overruns its interval skips the ticks it missed; there is no retry and no
// final beat). A failed beat is noted "heartbeat: <error>" and the next one goes on. Returns
// as soon as ctx ends, a beat in flight included.
std::function<void(const Context&)> heartbeatRunner(BeatFacts facts);

}  // namespace quelta::app
