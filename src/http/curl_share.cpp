/*
 * Keeps DNS answers, TLS sessions and idle multi handles for reuse between transfers. Share gives
 * libcurl one mutex per kind of shared data. HandlePool hands a multi handle to one transfer at a
 * time: acquire takes it out of the idle list and release appends it again, both under one mutex.
 */
#include "http/curl_share.hpp"

#include <vector>

namespace quelta::http::detail {

namespace {
constexpr long ConnectionsPerPooledHandle = 4;
}

Share::Share() : handle_(curl_share_init()) {
  curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
  curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
  curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Share::~Share() { curl_share_cleanup(handle_); }

std::mutex& Share::mutexFor(void* self, curl_lock_data data) {
  auto& mutexes = static_cast<Share*>(self)->mutexes_;
  // A kind outside the array falls back to mutex 0. Lock and unlock both map through here, so they
  // meet the same mutex.
  return mutexes[static_cast<size_t>(data) < mutexes.size() ? static_cast<size_t>(data) : 0];
}

void Share::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) { mutexFor(self, data).lock(); }

void Share::unlock(CURL*, curl_lock_data data, void* self) { mutexFor(self, data).unlock(); }

HandlePool::~HandlePool() {
  for (auto& entry : idle_) curl_multi_cleanup(entry.multi);
}

CURLM* HandlePool::acquire(const std::string& origin) {
  std::vector<CURLM*> expired;
  CURLM* found = nullptr;
  {
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    // release appends with the current time, so the front is the oldest and the first entry still
    // fresh ends the search.
    while (!idle_.empty() && now - idle_.front().since > lifetime_) {
      expired.push_back(idle_.front().multi);
      idle_.pop_front();
    }
    // rend() means nothing found. Going from newest to oldest, the first match is the fallback,
    // and a match released by this thread replaces it and ends the search.
    auto pick = idle_.rend();
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->origin != origin) continue;
      if (pick == idle_.rend()) pick = it;
      if (it->releasedBy == std::this_thread::get_id()) {
        pick = it;
        break;
      }
    }
    if (pick != idle_.rend()) {
      found = pick->multi;
      // A reverse iterator's base() lies one element behind the one it refers to, hence the step
      // with next.
      idle_.erase(std::next(pick).base());
    }
  }
  // Closing connections can take time, so it happens after the mutex is released.
  for (CURLM* multi : expired) curl_multi_cleanup(multi);
  if (found) return found;
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, ConnectionsPerPooledHandle);
  return multi;
}

void HandlePool::release(CURLM* multi, std::string origin) {
  CURLM* evicted = nullptr;
  {
    std::lock_guard lock(mu_);
    idle_.push_back({multi, std::move(origin), Clock::now(), std::this_thread::get_id()});
    // Each release adds one entry, so dropping one restores the limit.
    if (maxIdle_ > 0 && idle_.size() > maxIdle_) {
      evicted = idle_.front().multi;
      idle_.pop_front();
    }
  }
  if (evicted) curl_multi_cleanup(evicted);
}

}  // namespace quelta::http::detail
