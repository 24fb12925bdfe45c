#include "poster.hpp"

#include <QtCore/QMetaObject>

namespace quelta::gui {

void WindowPoster::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  // One wake-up per closure; a drain that finds the queue empty does nothing.
  QMetaObject::invokeMethod(
      this, [this] { drain(); }, Qt::QueuedConnection);
}

void WindowPoster::drain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

}  // namespace quelta::gui
