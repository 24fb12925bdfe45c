/*
 * Implements contexts as shared State objects. A child of a context that can end registers a
 * callback with it, and State::end, reached through a cancel function, a passed deadline or that
 * callback, marks the context done, wakes waiters and runs the callbacks, which ends the children
 * in turn. One DeadlineTimer thread watches the deadlines still ahead. The parent's callback, the
 * deadline queue and the cancel functions hold weak pointers, so none of them keeps a context
 * alive.
 */
#include "core/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quelta {

const Error ErrCanceled = Error::make("context canceled", Category::Cancelled);
const Error ErrDeadlineExceeded = Error::make("context deadline exceeded");

namespace {
// Takes a context that ended before its deadline out of the deadline queue, so a short-lived
// context with a long limit does not stay queued (and allocated) until that limit passes.
void forgetDeadline(Clock::time_point when, const Context::State* state);
}  // namespace

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  Error cause;
  std::optional<Clock::time_point> deadline;
  // Starts at 1 because DoneRegistration uses id 0 for holding nothing.
  unsigned long nextId = 1;
  std::map<unsigned long, std::function<void()>> callbacks;
  unsigned long running = 0;  // the callback end() is calling, on the thread runner
  std::thread::id runner;
  std::condition_variable callbackReturned;
  DoneRegistration parentLink;                // unregisters from the parent once this context ends
  std::optional<Clock::time_point> queuedAt;  // the deadline it waits for in the deadline queue

  // Ends the context once; later calls do nothing. Callbacks run outside the lock.
  void end(Error why, Error causeErr) {
    std::optional<Clock::time_point> queued;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = std::move(why);
      cause = causeErr ? std::move(causeErr) : err;
      queued = std::exchange(queuedAt, std::nullopt);
    }
    if (queued) forgetDeadline(*queued, this);
    cv.notify_all();
    runCallbacks();
    // Moved out under the lock but destroyed after it is released: unregistering may wait for the
    // parent's callback on another thread, and that callback calls end() here and needs mu.
    // Dropping the link under mu could deadlock.
    DoneRegistration link;
    {
      std::lock_guard lock(mu);
      link = std::move(parentLink);
    }
  }

  // One at a time, so that a registration dropped on another thread meanwhile can wait for its
  // own callback to return: what the callback touches (a descriptor, a waiter) may go with it.
  void runCallbacks() {
    while (true) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        // Once done is set onDone() adds nothing more, so the map only shrinks and the loop ends.
        if (callbacks.empty()) return;
        auto first = callbacks.begin();
        running = first->first;
        runner = std::this_thread::get_id();
        fn = std::move(first->second);
        callbacks.erase(first);
      }
      fn();
      // Destroys the captures before running goes back to 0, so a thread waiting in unregister()
      // resumes only after they are gone.
      fn = nullptr;
      {
        std::lock_guard lock(mu);
        running = 0;
      }
      callbackReturned.notify_all();
    }
  }

  // Takes callback id out; when end() is calling it on another thread, waits until it returns.
  void unregister(unsigned long id) {
    std::function<void()> dropped;
    std::unique_lock lock(mu);
    auto it = callbacks.find(id);
    if (it != callbacks.end()) {
      dropped = std::move(it->second);
      callbacks.erase(it);
      lock.unlock();  // the callback's captures go outside the lock
      return;
    }
    // A callback that drops its own registration comes here on the runner thread, where waiting
    // would block on itself. An id neither stored nor running has already finished, so nothing is
    // left to do.
    if (running == id && runner != std::this_thread::get_id())
      callbackReturned.wait(lock, [&] { return running != id; });
  }
};

struct ContextAccess {
  static std::shared_ptr<Context::State> state(const Context& c) { return c.state_; }
  static Context make(std::shared_ptr<Context::State> s) { return Context(std::move(s)); }
};

namespace {

// One thread serves every deadline of the process.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer timer;
    return timer;
  }

  // Starts the thread with the first deadline, and wakes it because the new entry may be earlier
  // than the one it sleeps for.
  void add(Clock::time_point when, std::weak_ptr<Context::State> state) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(when, std::move(state));
      if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { run(st); });
    }
    cv_.notify_all();
  }

  void remove(Clock::time_point when, const Context::State* state) {
    std::lock_guard lock(mu_);
    // Several contexts can share one time point, so the whole range is searched; entries whose
    // context is gone are cleared on the way.
    auto [first, last] = queue_.equal_range(when);
    while (first != last) {
      auto queued = first->second.lock();
      first = (!queued || queued.get() == state) ? queue_.erase(first) : std::next(first);
    }
  }

 private:
  // thread_ is declared last and so destroyed first: its destructor joins the thread while the
  // mutex, condition variable and queue still exist.
  ~DeadlineTimer() {
    if (thread_.joinable()) {
      thread_.request_stop();
      cv_.notify_all();
    }
  }

  void run(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (!st.stop_requested()) {
      if (queue_.empty()) {
        cv_.wait(lock, st, [&] { return !queue_.empty(); });
        continue;
      }
      auto first = queue_.begin();
      if (Clock::time_point when = first->first; Clock::now() < when) {
        // Wakes early for a stop request, an emptied queue or a new earlier entry. While it waits
        // for a deadline 10 s away, an entry due in 4 s moves to the front and the loop starts
        // again with that one.
        cv_.wait_until(lock, st, when,
                       [&] { return queue_.empty() || queue_.begin()->first < when; });
        continue;
      }
      auto state = first->second.lock();
      queue_.erase(first);
      if (!state) continue;
      // end() comes back to remove(), which locks mu_, and runs callbacks that may add deadlines,
      // so the lock must be free here.
      lock.unlock();
      state->end(ErrDeadlineExceeded, {});
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context::State>> queue_;
  std::jthread thread_;
};

void forgetDeadline(Clock::time_point when, const Context::State* state) {
  DeadlineTimer::instance().remove(when, state);
}

// Makes a state that takes over the parent's deadline and later its err and cause. A background
// parent never ends, so its child needs no link.
std::shared_ptr<Context::State> childOf(const Context& parent) {
  auto child = std::make_shared<Context::State>();
  auto parentState = ContextAccess::state(parent);
  if (!parentState) return child;
  child->deadline = parent.deadline();
  std::weak_ptr<Context::State> weak = child;
  std::weak_ptr<Context::State> weakParent = parentState;
  auto link = parent.onDone([weak, weakParent] {
    auto c = weak.lock();
    auto p = weakParent.lock();
    if (!c || !p) return;
    Error err, cause;
    {
      std::lock_guard lock(p->mu);
      err = p->err;
      cause = p->cause;
    }
    c->end(err, cause);
  });
  std::lock_guard lock(child->mu);
  // The parent may have ended the child already; the link is then dropped on return, after the
  // lock, which was declared later and goes first.
  if (!child->done) child->parentLink = std::move(link);
  return child;
}

}  // namespace

// ---- DoneRegistration ----

DoneRegistration::DoneRegistration(DoneRegistration&& o) noexcept
    : target_(std::move(o.target_)), id_(std::exchange(o.id_, 0)) {}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    reset();
    target_ = std::move(o.target_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { reset(); }

// target_ is weak, so a registration may outlive its context. Id 0 marks an empty or moved-from
// one and makes a second reset do nothing.
void DoneRegistration::reset() {
  if (id_ == 0) return;
  if (auto t = std::static_pointer_cast<Context::State>(target_.lock())) t->unregister(id_);
  target_.reset();
  id_ = 0;
}

// ---- Context ----

Context::Context() = default;

bool Context::done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Error Context::err() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  return state_->err;
}

Error Context::cause() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  return state_->cause;
}

std::optional<Clock::time_point> Context::deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

// done is tested and fn stored under one lock, so end() either finds fn in the map or has set done
// already and fn runs here, with the lock released. No ending slips between the two.
DoneRegistration Context::onDone(std::function<void()> fn) const {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      unsigned long id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
      return DoneRegistration(std::weak_ptr<void>(std::static_pointer_cast<void>(state_)), id);
    }
  }
  fn();
  return {};
}

bool Context::waitFor(Clock::duration d) const { return waitUntil(Clock::now() + d); }

bool Context::waitUntil(Clock::time_point t) const {
  if (!state_) {
    std::this_thread::sleep_until(t);
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_until(lock, t, [&] { return state_->done; });
}

Context background() { return Context(); }

std::pair<Context, CancelFunc> withCancel(const Context& parent) {
  auto state = childOf(parent);
  std::weak_ptr<Context::State> weak = state;
  return {ContextAccess::make(state), [weak] {
            if (auto s = weak.lock()) s->end(ErrCanceled, {});
          }};
}

std::pair<Context, CancelCauseFunc> withCancelCause(const Context& parent) {
  auto state = childOf(parent);
  std::weak_ptr<Context::State> weak = state;
  return {ContextAccess::make(state), [weak](Error cause) {
            if (auto s = weak.lock()) s->end(ErrCanceled, std::move(cause));
          }};
}

std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cancel] = withCancel(parent);
  auto state = ContextAccess::state(ctx);
  bool alreadyPast = false;
  {
    std::lock_guard lock(state->mu);
    // A child can only shorten the limit. Under a parent due in 5 s, asking for 10 s leaves
    // deadline() at 5 s and the parent's end ends the child; asking for 2 s sets 2 s.
    if (!state->deadline || deadline < *state->deadline) {
      state->deadline = deadline;
      alreadyPast = deadline <= Clock::now();
    }
    if (!alreadyPast) state->queuedAt = deadline;
  }
  if (alreadyPast) {
    state->end(ErrDeadlineExceeded, {});
  } else {
    DeadlineTimer::instance().add(deadline, state);
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

Error sleep(const Context& ctx, Clock::duration d) {
  if (ctx.waitFor(d)) return ctx.err();
  return {};
}

}  // namespace quelta
