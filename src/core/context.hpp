// Cancellation contexts: every network operation takes one. A context ends when it is
// cancelled, when its deadline passes, or when its parent ends; after that err() tells why.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.hpp"

namespace quelta {

using Clock = std::chrono::steady_clock;

// Sentinels for why a context ended.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context;

// Keeps a callback registered with onDone(); unregisters it when destroyed or reset. A callback
// that is running on another thread at that moment has returned by the time reset returns, so
// it may use what its registration outlives.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&&) noexcept;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration();
  void reset();

 private:
  friend class Context;
  struct State;
  DoneRegistration(std::weak_ptr<void> target, unsigned long id) : target_(std::move(target)), id_(id) {}
  std::weak_ptr<void> target_;
  unsigned long id_ = 0;
};

class Context {
 public:
  // The background context: never ends.
  Context();

  bool done() const;
  // Empty while the context runs; ErrCanceled or ErrDeadlineExceeded once it ended.
  Error err() const;
  // The cause given to a cancel-with-cause, else err().
  Error cause() const;
  std::optional<Clock::time_point> deadline() const;

  // Runs fn once when the context ends, on the thread that ends it; at once (on this thread)
  // when it has ended already. fn must not block.
  DoneRegistration onDone(std::function<void()> fn) const;

  // Blocks until the context ends or the time passes; true when the context ended.
  bool waitFor(Clock::duration d) const;
  bool waitUntil(Clock::time_point t) const;

  struct State;

 private:
  friend struct ContextAccess;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(Error)>;

Context background();
std::pair<Context, CancelFunc> withCancel(const Context& parent);
std::pair<Context, CancelCauseFunc> withCancelCause(const Context& parent);
std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> withTimeout(const Context& parent, Clock::duration timeout);

// Sleeps for d unless ctx ends first; returns ctx.err() in that case, else the empty error.
Error sleep(const Context& ctx, Clock::duration d);

}  // namespace quelta
