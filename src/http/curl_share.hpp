// Connection reuse for the libcurl transport. Connections live in multi handles: a finished
// transfer hands its multi handle (with the live connection in its cache) back to the pool,
// and the next request to the same origin takes it from there, on whatever thread. libcurl's
// own shared connection cache is not safe across threads, so the share handle carries only
// DNS answers and TLS sessions.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/context.hpp"

namespace quelta::http::detail {

// DNS answers and TLS sessions, shared by every transfer of one transport.
class Share {
 public:
  Share();
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* handle() const { return handle_; }

 private:
  static std::mutex& mutexFor(void* self, curl_lock_data data);
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Idle multi handles, each holding the kept-alive connections of its last transfers. At most
// maxIdle are kept (0: no limit), the oldest going first; one idle longer than lifetime is
// closed at the next acquire.
class HandlePool {
 public:
  HandlePool(size_t maxIdle, std::chrono::seconds lifetime) : maxIdle_(maxIdle), lifetime_(lifetime) {}
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // The handle of this origin ("scheme://host:port") that this thread gave back last, else the
  // most recently used one of this origin, else a new one. A connection that stays with the
  // thread that opened it is also freed into that thread's malloc arena, where its next
  // handshake fits the same room; handed from thread to thread, every reconnection of a
  // long-running heartbeat left each arena a little larger.
  CURLM* acquire(const std::string& origin);
  // Takes the handle back once its transfer was removed from it.
  void release(CURLM* multi, std::string origin);

 private:
  struct Entry {
    CURLM* multi;
    std::string origin;
    Clock::time_point since;
    std::thread::id releasedBy;
  };
  std::mutex mu_;
  std::deque<Entry> idle_;  // oldest first
  size_t maxIdle_;
  std::chrono::seconds lifetime_;
};

}  // namespace quelta::http::detail
