/*
 * Reports a running client to the configured endpoint at a fixed interval until its context is
 * cancelled. App::Heartbeat checks the endpoint and token and freezes the facts, heartbeatRunner
 * turns them into the loop, and sendBeat makes one request. A failed beat is noted and the loop
 * goes on.
 */
#include "app/heartbeat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <quelta/build_settings.hpp>

#include "app/app.hpp"
#include "core/io.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace quelta::app {

Error sendBeat(const Context& ctx, const BeatFacts& facts, int64_t seq) {
  // Derived from ctx, so a beat ends at its own timeout or as soon as the whole heartbeat is
  // cancelled.
  auto [beatCtx, cancel] = withTimeout(ctx, beatTimeout);
  http::Request req;
  req.method = "POST";
  req.url = facts.url;
  req.ctx = beatCtx;
  // The request carries the session token, which must not follow a redirect to another address.
  req.followRedirects = false;
  req.headers.set("Content-Type", "application/json");
  req.headers.set("Accept", "application/json");
  req.headers.set("Authorization", "Bearer " + facts.token);
  BeatBody body{.seq = seq,
                .pid = facts.pid,
                .authId = facts.authID,
                .launcherVersion = facts.launcherVersion,
                .gameVersion = facts.gameVersion,
                .clientSha256 = facts.clientSHA};
  req.body = json::dump(json::encode(body), -1);

  auto resp = facts.client->send(req);
  Error err;
  if (!resp) {
    err = resp.error();
  } else {
    int status = (*resp)->status();
    if (status < 200 || status > 299) err = errorf("HTTP {}", (*resp)->statusLine());
    // The answer is read only up to the limit, and a failure while reading does not make the beat
    // fail.
    LimitReader answer(**resp, beatAnswerLimit);
    if (auto drained = readAll(answer); !drained)
      ignoreError(drained.error(), "the answer of a beat carries nothing the launcher uses");
  }
  cancel();
  return err;
}

std::function<void(const Context&)> heartbeatRunner(BeatFacts facts) {
  // The interval is a divisor below, so zero must not get through.
  facts.interval = std::max(facts.interval, std::chrono::milliseconds(1));
  return [facts = std::move(facts)](const Context& ctx) {
    const Clock::time_point start = Clock::now();
    for (int64_t seq = 1; !ctx.done(); ++seq) {
      Error err = sendBeat(ctx, facts, seq);
      if (err && !ctx.done() && facts.onNote) facts.onNote(fmt::format("heartbeat: {}", err));
      // Beats keep to multiples of the interval from start, and missed ones are skipped. With an
      // interval of 30 s, a beat done at 2 s gives tick 1 and the next at 30 s; one done at 65 s
      // gives tick 3 and the next at 90 s.
      auto ticks = (Clock::now() - start) / facts.interval + 1;
      if (ctx.waitUntil(start + ticks * facts.interval)) return;
    }
  };
}

HeartbeatRun App::Heartbeat(const std::string& token, int64_t authID, const std::string&, int pid) {
  // An empty function means no heartbeat; Clients::Start runs one only when given.
  if (Config.BeatURL.empty() || token.empty()) return {};
  if (!toLower(Config.BeatURL).starts_with("https://")) {
    note("heartbeat: refusing to send the session token to non-HTTPS endpoint {}",
         quote(Config.BeatURL));
    return {};
  }
  auto last = facts();
  return heartbeatRunner(
      {.url = Config.BeatURL,
       .client = Client,
       .token = token,
       .authID = authID,
       .pid = pid,
       .launcherVersion = build::Version.empty() ? "dev" : std::string(build::Version),
       .gameVersion = last ? last->Version : 0,
       .clientSHA = measured(),
       .interval = Limits.heartbeatInterval,
       .onNote = OnNote});
}

}  // namespace quelta::app
