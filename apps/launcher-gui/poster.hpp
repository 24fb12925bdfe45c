// Hands closures from any thread to the window thread. They run in the order they were
// posted, between window events. The queue has its own mutex, so the hand-over of the data a
// closure carries is visible to race detectors that cannot see inside the toolkit.
#pragma once

#include <QtCore/QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace quelta::gui {

class WindowPoster : public QObject {
 public:
  // Lives on the thread that makes it, which must run the event loop.
  WindowPoster() = default;
  WindowPoster(const WindowPoster&) = delete;
  WindowPoster& operator=(const WindowPoster&) = delete;

  // Safe from any thread. Closures still queued when the poster is destroyed never run.
  void post(std::function<void()> fn);

 private:
  void drain();

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace quelta::gui
