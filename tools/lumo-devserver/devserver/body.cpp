/*
 * Sends a response body in pieces while applying a rate limit and a fault. sendBody moves all it
 * needs into a Sender, which the content provider keeps alive; each call to provide then waits in
 * pace, sizes the piece with allowance, fetches it with read and writes it. A false from any step
 * ends the body early.
 */
#include "devserver/body.hpp"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace quelta::devserver {

namespace {

constexpr int64_t ChunkSize = 64 * 1024;

// The state of one response while its body goes out.
struct Sender {
  Body body;
  Plan plan;
  Context stop;
  // Bytes written so far; the rate, the stall and the drop are all measured by it.
  int64_t sent = 0;
  bool stalled = false;
  Clock::time_point start = Clock::now();
  std::vector<char> buffer;

  int64_t stallAt() const {
    // A negative count means halfway: 500 for a body of 1000.
    return plan.fault->bytes >= 0 ? plan.fault->bytes : body.size / 2;
  }

  // How much the next write may carry; 0 ends the body here (a drop).
  int64_t allowance(int64_t wanted) {
    int64_t n = std::min(wanted, ChunkSize);
    if (plan.fault && plan.fault->kind == Fault::Kind::Drop) n = std::min(n, plan.fault->bytes - sent);
    if (plan.fault && plan.fault->kind == Fault::Kind::Stall && !stalled) {
      int64_t before = stallAt() - sent;
      // Ends this write exactly at the stall point, so the next pace call stops there.
      if (before > 0) n = std::min(n, before);
    }
    // At most a twentieth of a second's bytes, for an even flow: 50000 at 1000000 a second. The 1
    // keeps very low rates from ending the body.
    if (plan.bytesPerSecond > 0) n = std::min(n, std::max<int64_t>(1, plan.bytesPerSecond / 20));
    return n;
  }

  // Waits as the fault and the rate ask; false when the server stops meanwhile.
  bool pace() {
    if (plan.fault && plan.fault->kind == Fault::Kind::Stall && !stalled && sent >= stallAt()) {
      stalled = true;
      if (stop.waitFor(plan.fault->pause)) return false;
    }
    if (plan.bytesPerSecond > 0) {
      // Counted from the start, not the last write, so small delays do not add up: 500000 bytes at
      // 1000000 a second are due after 0.5 s.
      auto due = start + std::chrono::nanoseconds(sent * 1'000'000'000 / plan.bytesPerSecond);
      if (stop.waitUntil(due)) return false;
    }
    return !stop.done();
  }

  bool read(int64_t offset, int64_t n, const char*& data) {
    if (!body.file) {
      data = body.data.data() + offset;
      return true;
    }
    buffer.resize(static_cast<size_t>(n));
    int64_t got = 0;
    while (got < n) {
      // pread takes its own offset and leaves the file position alone. A short read is continued;
      // an error or early end of file fails.
      ssize_t r = ::pread(body.file->get(), buffer.data() + got, static_cast<size_t>(n - got), offset + got);
      if (r <= 0) return false;
      got += r;
    }
    data = buffer.data();
    return true;
  }

  bool provide(size_t offset, size_t length, httplib::DataSink& sink) {
    if (!pace()) return false;
    int64_t n = allowance(static_cast<int64_t>(length));
    if (n <= 0) return false;
    const char* data = nullptr;
    if (!read(static_cast<int64_t>(offset), n, data)) return false;
    if (!sink.write(data, static_cast<size_t>(n))) return false;
    sent += n;
    return true;
  }
};

}  // namespace

void sendBody(httplib::Response& res, int status, const std::string& contentType, Body body, Plan plan,
              Context stop) {
  res.status = status;
  if (body.size == 0) {
    res.set_content("", contentType);
    return;
  }
  int64_t size = body.size;
  // Shared, because the provider runs after sendBody has returned.
  auto sender = std::make_shared<Sender>();
  sender->body = std::move(body);
  sender->plan = std::move(plan);
  sender->stop = std::move(stop);
  res.set_content_provider(static_cast<size_t>(size), contentType,
                           [sender](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sender->provide(offset, length, sink);
                           });
}

}  // namespace quelta::devserver
