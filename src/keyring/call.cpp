/*
 * Runs a blocking call on a detached thread while the caller waits for an answer, the limit or the
 * end of its context. Both sides own Pending through a shared_ptr, so an abandoned call still has
 * valid state to write to, and whichever side lets go last wipes an answer left there.
 */
#include "keyring/call.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>


#include "keyring/keyring.hpp"

namespace quelta::keyring::detail {

namespace {

// Shared by the caller and the call's thread, which may outlive the caller's wait.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  GCancellable* cancellable = g_cancellable_new();

  ~Pending() {
    if (answer && *answer && answer->value()) wipe(*answer->value());
    g_object_unref(cancellable);
  }
};

}  // namespace

void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

Answer runLimited(const Context& ctx, Clock::duration limit, std::function<Answer(GCancellable*)> call) {
  auto pending = std::make_shared<Pending>();
  std::thread([pending, call = std::move(call)] {
    Answer answer = call(pending->cancellable);
    std::lock_guard lock(pending->mu);
    pending->answer = std::move(answer);
    pending->cv.notify_all();
  }).detach();

  // Taking mu keeps this notification from falling between the waiter's check of ctx.done() and
  // its sleep.
  auto registration = ctx.onDone([pending] {
    std::lock_guard lock(pending->mu);
    pending->cv.notify_all();
  });
  std::unique_lock lock(pending->mu);
  bool answered = pending->cv.wait_for(lock, limit, [&] { return pending->answer.has_value() || ctx.done(); });
  // An answer that is already there wins, even when the context has ended too.
  if (answered && pending->answer) return std::move(*pending->answer);
  g_cancellable_cancel(pending->cancellable);
  if (ctx.done()) return Unexpected(ctx.err());
  auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
  return Unexpected(Error::wrapping(fmt::format("{}: no answer within {:g} s", ErrUnavailable.text(), seconds),
                                    ErrUnavailable));
}

}  // namespace quelta::keyring::detail
