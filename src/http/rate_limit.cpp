/*
 * Slows response bodies to a shared byte rate by wrapping a client's transport. withRateLimit puts
 * a LimitedTransport around the client, which hands out each successful response as a
 * LimitedResponse while a rate is set. A limited read cuts its buffer to chunk, calls take, reads,
 * and refunds the unused part with giveBack. All these responses share one RateLimit, whose mutex
 * guards the token count and the time of the last refill.
 */
#include "http/rate_limit.hpp"

#include <algorithm>
#include <cctype>

#include "core/text.hpp"

namespace quelta::http {

namespace {

constexpr int64_t chunkDivisor = 50;
constexpr int64_t smallestChunk = 16 << 10;

class LimitedResponse final : public Response {
 public:
  LimitedResponse(ResponsePtr inner, std::shared_ptr<RateLimit> limit, Context ctx)
      : inner_(std::move(inner)), limit_(std::move(limit)), ctx_(std::move(ctx)) {}

  int status() const override { return inner_->status(); }
  std::string reason() const override { return inner_->reason(); }
  const Headers& headers() const override { return inner_->headers(); }
  const std::string& url() const override { return inner_->url(); }
  int64_t contentLength() const override { return inner_->contentLength(); }

  Result<size_t> read(std::span<char> buf) override {
    size_t chunk = limit_->chunk();
    // The limit was lifted after this response was wrapped, so the read passes straight through.
    if (chunk == 0) return inner_->read(buf);
    if (buf.size() > chunk) buf = buf.first(chunk);
    // Paid before the read, so that no reader runs ahead of the rate; what the read did not
    // use goes back. A context that ended shows in the read's error.
    const auto asked = static_cast<int64_t>(buf.size());
    limit_->take(ctx_, asked);
    auto n = inner_->read(buf);
    // A failed read refunds the whole amount, a short one the difference: 16384 asked and 4000
    // received gives back 12384.
    limit_->giveBack(asked - (n ? static_cast<int64_t>(*n) : 0));
    return n;
  }

 private:
  ResponsePtr inner_;
  std::shared_ptr<RateLimit> limit_;
  Context ctx_;
};

class LimitedTransport final : public Transport {
 public:
  LimitedTransport(std::shared_ptr<Client> inner, std::shared_ptr<RateLimit> limit)
      : inner_(std::move(inner)), limit_(std::move(limit)) {}

  Result<ResponsePtr> RoundTrip(const Request& req) override {
    auto resp = inner_->send(req);
    // A response that arrives while no rate is set stays unwrapped, so a rate set later does not
    // reach it.
    if (!resp || limit_->rate() <= 0) return resp;
    return ResponsePtr(std::make_unique<LimitedResponse>(std::move(*resp), limit_, req.ctx));
  }

 private:
  std::shared_ptr<Client> inner_;
  std::shared_ptr<RateLimit> limit_;
};

}  // namespace

void RateLimit::setRate(int64_t bytesPerSecond) {
  std::lock_guard lock(mu_);
  rate_.store(std::max<int64_t>(bytesPerSecond, 0));
  // Credit and debt from the old rate are dropped, and the clock restarts so that time before the
  // change earns nothing at the new rate.
  tokens_ = 0;
  last_ = Clock::now();
}

size_t RateLimit::chunk() const {
  int64_t r = rate();
  if (r <= 0) return 0;
  return static_cast<size_t>(std::max(r / chunkDivisor, smallestChunk));
}

void RateLimit::take(const Context& ctx, int64_t n) {
  Clock::duration wait{};
  {
    std::lock_guard lock(mu_);
    const auto r = static_cast<double>(rate_.load());
    if (r <= 0) return;
    auto now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    // An idle bucket fills up to one chunk, so a pause never buys a burst.
    tokens_ = std::min(tokens_ + elapsed * r, static_cast<double>(chunk()));
    tokens_ -= static_cast<double>(n);
    // The debt divided by the rate is the time to earn it back: 8192 tokens short at 16384 bytes
    // per second waits half a second.
    if (tokens_ < 0) wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-tokens_ / r));
  }
  // The sleep happens outside the lock, so other readers can add their own debt meanwhile.
  if (wait > Clock::duration::zero())
    ignoreError(sleep(ctx, wait), "a context that ended shows in the read that follows");
}

void RateLimit::giveBack(int64_t n) {
  if (n <= 0) return;
  std::lock_guard lock(mu_);
  tokens_ = std::min(tokens_ + static_cast<double>(n), static_cast<double>(chunk()));
}

std::shared_ptr<Client> withRateLimit(const std::shared_ptr<Client>& client, std::shared_ptr<RateLimit> limit) {
  return std::make_shared<Client>(std::make_shared<LimitedTransport>(client, std::move(limit)));
}

std::optional<int64_t> parseRate(std::string_view text) {
  int64_t unit = 1;
  if (!text.empty()) {
    switch (std::tolower(static_cast<unsigned char>(text.back()))) {
      case 'k': unit = int64_t{1} << 10; break;
      case 'm': unit = int64_t{1} << 20; break;
      case 'g': unit = int64_t{1} << 30; break;
      default: break;
    }
    if (unit > 1) text.remove_suffix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auto n = parseInt(text);
  constexpr int64_t most = int64_t{1} << 53;
  // Dividing the bound keeps the product from overflowing: with k, n may reach 2^43, and 2^43 *
  // 1024 is exactly 2^53.
  if (!n || *n > most / unit) return std::nullopt;
  return *n * unit;
}

}  // namespace quelta::http
