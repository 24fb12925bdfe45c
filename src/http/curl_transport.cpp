// The libcurl transport.
//
// Each transfer runs on the thread that asked for it: RoundTrip drives it until the response
// headers are in, and Response::read drives it further until data is there, letting libcurl
// write straight into the reader's buffer. A transfer that outruns its reader is paused, so at
// most one receive chunk waits in memory. Connection reuse is in curl_share, the extra
// certificates in curl_certificates, the wording of failures in curl_errors.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/text.hpp"
#include "http/client.hpp"
#include "http/curl_certificates.hpp"
#include "http/curl_errors.hpp"
#include "http/curl_share.hpp"
#include "http/url_parts.hpp"

namespace quelta::http {
namespace {

using Millis = std::chrono::milliseconds;
using detail::HandlePool;
using detail::MaxRedirects;
using detail::Share;
using detail::TrustStore;

// Typed long because curl_easy_setopt is variadic and reads this option as a long; an int could be
// misread.
constexpr long ReceiveBufferSize = 64 * 1024;
// Upper bound for one wait in drive, so its loop comes round at least about once a second even
// when no timer is set.
constexpr Millis LongestPoll{1000};

// The function-local static runs its initialiser once, even when several threads build their first
// transport at the same time.
void initCurlOnce() {
  static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)ready;
}

// Held by shared_ptr from the transport and from each response, so a body can still be read after
// the transport itself is gone. Declaration order matters: trust and pool are built from options,
// so options must come first.
struct TransportState {
  explicit TransportState(TransportOptions opts)
      : options(std::move(opts)),
        trust(options.systemCaFile, extraBundle(options.caBundle)),
        pool(options.maxIdleConnections, options.idleConnectionLifetime) {}

  // A configured path wins; the environment variable is consulted only when the option is empty.
  static std::string extraBundle(const std::string& configured) {
    if (!configured.empty()) return configured;
    return envValue("QUELTA_CA_BUNDLE");
  }

  TransportOptions options;
  Share share;
  TrustStore trust;
  HandlePool pool;  // after share: its connections close before the share goes
};

// Lets a context's end interrupt the poll of whichever thread drives the transfer.
struct Waker {
  // Guards multi. wake holds it during the libcurl call, so the handle cannot be detached and
  // given to another transfer in the meantime.
  std::mutex mu;
  CURLM* multi = nullptr;
  std::atomic<bool> fired{false};

  // The flag is set before the poll is woken, so the driving thread finds it at the top of its
  // next round. A wakeup that arrives between that check and the poll is not lost: libcurl lets
  // the next poll return at once. With no handle attached, the flag alone carries the news.
  void wake() {
    fired.store(true);
    std::lock_guard lock(mu);
    if (multi) curl_multi_wakeup(multi);
  }
  void attach(CURLM* m) {
    std::lock_guard lock(mu);
    multi = m;
  }
};

// Key under which the pool files a multi handle. It comes from the requested address, and the host
// is lower-cased so that spelling does not split the reuse. A transfer that was redirected
// elsewhere still gives its handle back under this first origin.
std::string originOf(std::string_view url) { return scheme(url) + "://" + toLower(detail::hostPort(url)); }

// A line break inside a value would end the header early and make the rest of it a line of its
// own.
bool validHeaderText(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

bool validHeaderName(std::string_view s) {
  return !s.empty() && s.find_first_of(" \t\r\n:") == std::string_view::npos;
}

// Chunked coding overrides any Content-Length, since the length is then not known in advance. A
// missing, unparsable or negative value also gives nullopt, which publishHeaders turns into -1.
std::optional<int64_t> contentLengthOf(const Headers& headers) {
  if (toLower(headers.get("Transfer-Encoding")).find("chunked") != std::string::npos) return std::nullopt;
  if (!headers.has("Content-Length")) return std::nullopt;
  auto n = parseInt(trimSpace(headers.get("Content-Length")));
  if (!n || *n < 0) return std::nullopt;
  return n;
}

// Used in the order start, awaitHeaders, then read until it returns 0 or an error. The libcurl
// callbacks run inside curl_multi_perform or curl_easy_pause on the thread making those calls, so
// the fields have no lock; only the Waker is touched from other threads. One thread at a time may
// drive a response.
class CurlResponse final : public Response {
 public:
  CurlResponse(std::shared_ptr<TransportState> state, const Request& req)
      : state_(std::move(state)),
        method_(req.method.empty() ? "GET" : req.method),
        effectiveUrl_(req.url),
        body_(req.body),
        ctx_(req.ctx),
        stallTimeout_(req.stallTimeout),
        lowSpeedLimited_(req.lowSpeed.has_value()),
        followRedirects_(req.followRedirects),
        waker_(std::make_shared<Waker>()) {}

  // The easy handle has to leave its multi handle before it is cleaned up, and the header list
  // goes last because libcurl keeps only a pointer to it. After an early failure in start, any of
  // these may still be null, which each step tolerates.
  ~CurlResponse() override {
    registration_.reset();
    detachFromPool();
    if (easy_) curl_easy_cleanup(easy_);
    curl_slist_free_all(headerList_);
  }

  // libcurl holds the address of this object, of errorBuffer_ and of the body, so a copy would
  // share handles that point back at the original.
  CurlResponse(const CurlResponse&) = delete;
  CurlResponse& operator=(const CurlResponse&) = delete;

  Error start(const Request& req);
  Error awaitHeaders();

  int status() const override { return status_; }
  std::string reason() const override { return reason_.empty() ? std::string(statusText(status_)) : reason_; }
  const Headers& headers() const override { return headers_; }
  const std::string& url() const override { return effectiveUrl_; }
  int64_t contentLength() const override { return contentLength_; }
  Result<size_t> read(std::span<char> buf) override;

 private:
  // What drive waits for: the final header block, or at least one body byte in the reader's
  // buffer.
  enum class Phase { Headers, Body };

  // Plain function pointers for libcurl's C interface. Their return value must equal size * count,
  // or libcurl aborts the transfer; onWrite may also answer with the pause code.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<CurlResponse*>(self)->header(std::string_view(data, size * count));
  }
  static size_t onWrite(char* data, size_t size, size_t count, void* self) {
    return static_cast<CurlResponse*>(self)->write(data, size * count);
  }

  Error configure(const Request& req);
  Error setRequestHeaders(const Headers& headers);
  size_t header(std::string_view line);
  void endHeaderBlock();
  void publishHeaders();
  size_t write(const char* data, size_t n);
  size_t drainOverflow(std::span<char> buf);
  Error drive(Phase phase);
  void collectMessages();
  void noteRequestSent();
  Error checkTimers(Phase phase, Clock::time_point now);
  int pollMillis(Clock::time_point now) const;
  Error finishError();
  Error stop(Error err);
  void detachFromPool();
  Error failure(Error reason) const;
  Error failure(std::string reason) const { return failure(Error::make(std::move(reason))); }
  Error transferError(CURLcode rc) const;
  std::string peerAddress() const;

  std::shared_ptr<TransportState> state_;
  std::string method_;
  std::string effectiveUrl_;
  std::string body_;
  Context ctx_;
  std::optional<Millis> stallTimeout_;
  bool lowSpeedLimited_ = false;
  bool followRedirects_;
  std::shared_ptr<Waker> waker_;
  DoneRegistration registration_;

  CURL* easy_ = nullptr;
  // Non-null exactly while a pool handle is borrowed; detachFromPool clears it.
  CURLM* multi_ = nullptr;
  std::string origin_;
  curl_slist* headerList_ = nullptr;
  // libcurl writes here for as long as the easy handle lives. An empty first byte means it left no
  // text, and transferError then falls back to the generic one.
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  // Header blocks as they arrive; the final one becomes headers_.
  std::vector<std::pair<std::string, std::string>> block_;
  int blockStatus_ = 0;
  std::string blockReason_;
  // Some header block has ended, even if only an interim or redirect one that was not published.
  bool haveBlock_ = false;
  Headers lastBlock_;
  int lastBlockStatus_ = 0;
  std::string lastBlockReason_;
  bool headersDone_ = false;
  Headers headers_;
  int status_ = 0;
  std::string reason_;  // as the server sent it; empty over HTTP/2
  int64_t contentLength_ = -1;

  // The reader's buffer while a read is in progress, and what did not fit into it.
  std::span<char> target_;
  size_t filled_ = 0;
  std::vector<char> overflow_;
  size_t overflowPos_ = 0;
  // libcurl is keeping back a chunk that found no room, and delivers nothing more until read
  // resumes it.
  bool paused_ = false;

  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  Error error_;  // once set, every later read returns it

  Clock::time_point lastProgress_;
  std::optional<Clock::time_point> totalDeadline_;
  std::optional<Clock::time_point> headerDeadline_;
};

// The checks that need no handle come first, so a finished context, a foreign scheme or an
// unusable trust store costs no connection. The total deadline starts here and covers connecting,
// headers and body alike.
Error CurlResponse::start(const Request& req) {
  if (ctx_.done()) return failure(ctx_.err());
  std::string s = scheme(req.url);
  if (s != "http" && s != "https") {
    return failure(Error::ofType(ErrUnsupportedScheme, "unsupported protocol scheme " + quote(s), {}));
  }
  if (s == "https") {
    if (auto err = state_->trust.ready()) return failure(err);
  }
  if (state_->options.totalTimeout) totalDeadline_ = Clock::now() + *state_->options.totalTimeout;

  easy_ = curl_easy_init();
  if (!easy_) return failure("cannot start a transfer");
  // Configured before a pool handle is taken, so a refused header leaves the pool untouched.
  if (auto err = configure(req)) return err;

  origin_ = originOf(req.url);
  multi_ = state_->pool.acquire(origin_);
  // Attached before the context callback is registered, so that a wake has a poll to interrupt. If
  // adding the transfer fails below, multi_ stays set and the destructor returns it.
  waker_->attach(multi_);
  if (CURLMcode mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK) {
    return failure(curl_multi_strerror(mc));
  }
  // A weak pointer, because the callback may outlive the response; it then finds nothing to wake.
  std::weak_ptr<Waker> weak = waker_;
  registration_ = ctx_.onDone([weak] {
    if (auto waker = weak.lock()) waker->wake();
  });
  return {};
}

Error CurlResponse::configure(const Request& req) {
  const TransportOptions& opt = state_->options;
  curl_easy_setopt(easy_, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_SHARE, state_->share.handle());
  // Keeps libcurl from using signals for its timeouts, which would not work with transfers on
  // several threads.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, followRedirects_ ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, MaxRedirects);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connectTimeout.count()));
  // The pool ages whole multi handles, and one of them may hold several connections; this limit,
  // in seconds, applies to each connection inside.
  curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, static_cast<long>(opt.idleConnectionLifetime.count()));
  // Offers HTTP/2 only during a TLS handshake; plain http stays on HTTP/1.1.
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION,
                   opt.http2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS) : static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  // Otherwise a proxy's answer to CONNECT would reach header() and be published as the response
  // itself.
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
  // libcurl reports a breach of this limit as CURLE_OPERATION_TIMEDOUT, the same code as a connect
  // timeout; transferError tells the two apart.
  if (req.lowSpeed) {
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(req.lowSpeed->bytesPerSecond));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.lowSpeed->window.count()));
  }
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::onWrite);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  state_->trust.applyTo(easy_);

  // Without NOBODY libcurl would wait for a body that an answer to HEAD never has. A body given
  // with HEAD is not sent.
  if (method_ == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (method_ == "GET" && body_.empty()) {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else if (method_ == "POST" || !body_.empty()) {
    // The explicit size lets the body contain zero bytes. libcurl does not copy POSTFIELDS, so the
    // pointer must be to body_, which lives as long as the easy handle, and not to the request. A
    // PUT with 5 bytes takes this path with size 5, and CUSTOMREQUEST then changes only the verb.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    if (method_ != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
  } else {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }
  return setRequestHeaders(req.headers);
}

Error CurlResponse::setRequestHeaders(const Headers& headers) {
  auto append = [this](const std::string& line) { headerList_ = curl_slist_append(headerList_, line.c_str()); };
  for (const auto& [name, value] : headers.all()) {
    if (!validHeaderName(name)) return failure("net/http: invalid header field name " + quote(name));
    if (!validHeaderText(value)) return failure("net/http: invalid header field value for " + quote(name));
    // libcurl reads "Name:" as an order to drop that header, so an empty value has to be written
    // "Name;" to be sent at all.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Only what the caller asked for goes out: none of libcurl's own defaults.
  if (!headers.has("Accept")) append("Accept:");
  // Also keeps libcurl from announcing a larger body with "Expect: 100-continue" and waiting for
  // the server's consent.
  if (!headers.has("Expect")) append("Expect:");
  bool sendsBody = method_ != "HEAD" && (method_ == "POST" || !body_.empty());
  // libcurl would otherwise label a POSTFIELDS body as a URL-encoded form.
  if (sendsBody && !headers.has("Content-Type")) append("Content-Type:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
  return {};
}

// Published headers count as success even if the transfer has already failed; the first read that
// finds no data then reports the failure. A transfer that ended well with only a held-back block,
// such as a redirect that was not followed, publishes that block. Without any block there was no
// usable answer.
Error CurlResponse::awaitHeaders() {
  if (auto err = drive(Phase::Headers)) return err;
  if (headersDone_) return {};
  if (result_ != CURLE_OK) return finishError();
  if (haveBlock_) {
    publishHeaders();
    return {};
  }
  return failure("malformed HTTP response");
}

// Called by libcurl with one whole line at a time. It returns the full length even for lines it
// ignores, since any other count would abort the transfer.
size_t CurlResponse::header(std::string_view line) {
  lastProgress_ = Clock::now();
  size_t n = line.size();
  if (headersDone_) return n;  // trailers
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    block_.clear();
    // "HTTP/1.1 404 Not Found"; HTTP/2 sends no reason phrase.
    auto space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    // For "HTTP/1.1 404 Not Found", rest is "404 Not Found": the first three characters give 404
    // and the trimmed remainder "Not Found". A status line without a space gives status 0.
    blockStatus_ = static_cast<int>(parseInt(rest.substr(0, 3)).value_or(0));
    blockReason_ = rest.size() > 3 ? std::string(trimSpace(rest.substr(3))) : std::string();
  } else if (line.empty()) {
    endHeaderBlock();
  } else if (line.front() == ' ' || line.front() == '\t') {
    // A folded line continues the previous value, joined by one space; with no header before it,
    // it is dropped.
    if (!block_.empty()) block_.back().second.append(" ").append(trimSpace(line));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    block_.emplace_back(std::string(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1))));
  }
  return n;
}

// Interim 1xx answers and followed redirects are only remembered, because another block is due
// after them. A 302 with a Location followed by a 200 publishes the 200 alone.
void CurlResponse::endHeaderBlock() {
  lastBlock_ = Headers();
  for (auto& [name, value] : block_) lastBlock_.add(std::move(name), std::move(value));
  block_.clear();
  lastBlockStatus_ = blockStatus_;
  lastBlockReason_ = std::move(blockReason_);
  haveBlock_ = true;
  bool informational = lastBlockStatus_ >= 100 && lastBlockStatus_ < 200;
  // libcurl follows a redirect that names a place; its body never reaches us.
  bool followed = followRedirects_ && lastBlockStatus_ >= 300 && lastBlockStatus_ < 400 && !lastBlock_.get("Location").empty();
  if (!informational && !followed) publishHeaders();
}

// Moves the remembered block out, so it may run only once per response; callers check headersDone_
// first. From then on header() treats further lines as trailers.
void CurlResponse::publishHeaders() {
  headers_ = std::move(lastBlock_);
  status_ = lastBlockStatus_;
  reason_ = std::move(lastBlockReason_);
  headersDone_ = true;
  contentLength_ = contentLengthOf(headers_).value_or(-1);
  char* effective = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    effectiveUrl_ = effective;
  }
}

size_t CurlResponse::write(const char* data, size_t n) {
  lastProgress_ = Clock::now();
  // Body bytes for a held-back block show that libcurl did not move on from it, so it was the
  // final one after all.
  if (!headersDone_ && haveBlock_) publishHeaders();
  // Outside read the target is empty, so space is 0 and body data that arrives together with the
  // headers pauses the transfer.
  size_t space = target_.size() - filled_;
  if (space == 0) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t take = std::min(space, n);
  std::memcpy(target_.data() + filled_, data, take);
  filled_ += take;
  if (take < n) {
    // The whole chunk must be accepted or refused. With 4096 bytes of room and a chunk of 16384,
    // 4096 are copied, 12288 wait here and 16384 is returned. The buffer is then full, so the next
    // chunk pauses instead of overwriting these.
    overflow_.assign(data + take, data + n);
    overflowPos_ = 0;
  }
  return n;
}

// With 12288 bytes waiting and a 4096-byte buffer, three calls move the position to 4096, 8192 and
// 12288; the last one empties the store.
size_t CurlResponse::drainOverflow(std::span<char> buf) {
  size_t n = std::min(buf.size(), overflow_.size() - overflowPos_);
  std::memcpy(buf.data(), overflow_.data() + overflowPos_, n);
  overflowPos_ += n;
  if (overflowPos_ == overflow_.size()) {
    overflow_.clear();
    overflowPos_ = 0;
  }
  return n;
}

// Returns 0 for the end of the body, or for an empty buf. Bytes already received go out before any
// error: the error stays in error_ or result_ and comes with the next read.
Result<size_t> CurlResponse::read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  size_t n = 0;
  if (!overflow_.empty()) {
    n = drainOverflow(buf);
    // Goes on only when the store is empty and libcurl holds a chunk that may fill the rest of
    // buf; otherwise the network is not touched.
    if (!overflow_.empty() || !paused_) return n;
  }
  if (error_) {
    if (n > 0) return n;
    return Unexpected(error_);
  }
  if (finished_) {
    if (n > 0) return n;
    if (result_ != CURLE_OK) return Unexpected(finishError());
    return size_t{0};
  }
  target_ = buf;
  // Starts after the drained bytes, so write appends to them.
  filled_ = n;
  if (paused_) {
    // Hands over the chunk libcurl kept back, straight into the buffer.
    paused_ = false;
    // The flag is cleared beforehand because this call may run onWrite before it returns, and a
    // full buffer sets it again.
    curl_easy_pause(easy_, CURLPAUSE_CONT);
  }
  Error err;
  if (filled_ == 0) err = drive(Phase::Body);
  n = filled_;
  // The buffer belongs to the caller, so no later callback may find it here.
  target_ = {};
  filled_ = 0;
  if (n > 0) return n;
  if (err) return Unexpected(err);
  if (result_ != CURLE_OK) return Unexpected(finishError());
  return size_t{0};
}

// Each round checks for cancellation, lets libcurl work, collects its result, and only then looks
// at the timers, so data that arrived in time beats a deadline. Callers must not enter once
// finished_ or error_ is set, because multi_ is null by then; read checks both.
Error CurlResponse::drive(Phase phase) {
  auto ready = [&] { return finished_ || (phase == Phase::Headers ? headersDone_ : filled_ > 0); };
  // Only time spent waiting here counts towards the stall limit, not the caller's own work.
  lastProgress_ = Clock::now();
  while (true) {
    if (waker_->fired.load()) return stop(failure(ctx_.err()));
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) {
      return stop(failure(curl_multi_strerror(mc)));
    }
    collectMessages();
    // Must precede the poll: a finished transfer has already given multi_ back.
    if (ready()) return {};
    auto now = Clock::now();
    if (phase == Phase::Headers) noteRequestSent();
    if (auto err = checkTimers(phase, now)) return stop(err);
    if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, pollMillis(now), nullptr); mc != CURLM_OK) {
      return stop(failure(curl_multi_strerror(mc)));
    }
  }
}

void CurlResponse::collectMessages() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy_) continue;
    finished_ = true;
    // Copied at once, since the message is no longer valid after the easy handle is removed below.
    result_ = msg->data.result;
  }
  if (finished_) {
    char* effective = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      effectiveUrl_ = effective;
    }
    // The connection goes back to the pool now, not when the caller drops the response.
    detachFromPool();
  }
}

// The header timeout counts from the moment the request is fully sent. With a body of 1000 bytes,
// 600 uploaded sets nothing; at 1000 the deadline becomes now plus the timeout. It is set once, so
// later redirects do not extend it.
void CurlResponse::noteRequestSent() {
  if (!state_->options.headerTimeout || headerDeadline_) return;
  long requestSize = 0;
  curl_off_t uploaded = 0;
  curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &requestSize);
  curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  if (requestSize > 0 && uploaded >= static_cast<curl_off_t>(body_.size())) {
    headerDeadline_ = Clock::now() + *state_->options.headerTimeout;
  }
}

Error CurlResponse::checkTimers(Phase phase, Clock::time_point now) {
  if (totalDeadline_ && now >= *totalDeadline_) {
    std::string text = phase == Phase::Headers
                           ? "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"
                           : "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
    return failure(Error::ofType(ErrDeadlineExceeded, std::move(text), {}));
  }
  if (phase == Phase::Headers && headerDeadline_ && now >= *headerDeadline_) return failure(ErrHeaderTimeout);
  // lastProgress_ moves with each header line, each body chunk and each entry into drive.
  if (stallTimeout_ && now - lastProgress_ >= *stallTimeout_) return failure(ErrStalled);
  return {};
}

// The nearest active limit decides, capped at LongestPoll. A stall limit 250.4 ms away gives 251,
// one 5 seconds away gives 1000, and one already past gives 0.
int CurlResponse::pollMillis(Clock::time_point now) const {
  Clock::time_point wake = now + LongestPoll;
  if (totalDeadline_) wake = std::min(wake, *totalDeadline_);
  if (headerDeadline_ && !headersDone_) wake = std::min(wake, *headerDeadline_);
  if (stallTimeout_) wake = std::min(wake, lastProgress_ + *stallTimeout_);
  // Rounded up, so the poll does not wake just before the limit and spin.
  auto ms = std::chrono::ceil<Millis>(wake - now).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, LongestPoll.count()));
}

Error CurlResponse::stop(Error err) {
  error_ = err;
  detachFromPool();
  return err;
}

// Built once and then kept, so repeated reads return the same error.
Error CurlResponse::finishError() {
  if (!error_) error_ = failure(transferError(result_));
  return error_;
}

// Does nothing on a second call, so collectMessages, stop and the destructor can each use it. The
// waker lets go first, since after release another transfer may own the multi handle. The easy
// handle stays, and its transfer facts can still be queried.
void CurlResponse::detachFromPool() {
  if (!multi_) return;
  waker_->attach(nullptr);
  // An unfinished transfer's connection is closed here, never reused half-read.
  curl_multi_remove_handle(multi_, easy_);
  state_->pool.release(multi_, origin_);
  multi_ = nullptr;
}

Error CurlResponse::failure(Error reason) const {
  return detail::requestFailure(method_, effectiveUrl_, std::move(reason));
}

// Falls back to the host and port of the address when libcurl has no peer, as after a failed
// connect; a missing port becomes 443 for https and 80 otherwise.
std::string CurlResponse::peerAddress() const {
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port);
  std::string hostText = ip && *ip ? ip : host(effectiveUrl_);
  if (port == 0) {
    std::string hp = detail::hostPort(effectiveUrl_);
    auto colon = hp.rfind(':');
    // A colon inside brackets is part of an IPv6 address: "[::1]" has no port, because a ']'
    // follows its last colon, while "[::1]:8443" has one.
    bool hasPort = colon != std::string::npos && hp.find(']', colon) == std::string::npos;
    port = hasPort ? parseInt(std::string_view(hp).substr(colon + 1)).value_or(0)
                   : (scheme(effectiveUrl_) == "https" ? 443 : 80);
  }
  if (hostText.find(':') != std::string::npos) hostText = "[" + hostText + "]";
  return fmt::format("{}:{}", hostText, port);
}

Error CurlResponse::transferError(CURLcode rc) const {
  detail::CurlFailure f{.code = rc, .url = effectiveUrl_, .headersDone = headersDone_};
  f.detail = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc);
  long osErrno = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
  f.osErrno = static_cast<int>(osErrno);
  char* next = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &next);
  if (next) f.redirectUrl = next;
  curl_off_t connected = 0;
  curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected);
  f.connected = connected > 0;
  // libcurl's connect timeout ends with the TLS handshake; after it only the low-speed limit
  // times a transfer out (the whole-request limit is this transport's own timer).
  curl_off_t handshaken = 0;
  curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  // Plain http has no TLS handshake and its handshake time stays 0, so there the TCP connection
  // alone counts as ready.
  bool ready = scheme(effectiveUrl_) == "https" ? handshaken > 0 : f.connected;
  f.belowLowSpeed = lowSpeedLimited_ && ready;
  f.peer = peerAddress();
  f.extraCertificates = state_->trust.extraError();
  return detail::curlError(f);
}

class CurlTransport final : public Transport {
 public:
  // The comma operator runs the global initialisation before the state creates its libcurl
  // handles.
  explicit CurlTransport(TransportOptions options)
      : state_((initCurlOnce(), std::make_shared<TransportState>(std::move(options)))) {}

  // Returns as soon as the headers are in, with the body still to be read. On an error the
  // response is destroyed here, which hands back its multi handle if one was taken.
  Result<ResponsePtr> RoundTrip(const Request& req) override {
    auto response = std::make_unique<CurlResponse>(state_, req);
    if (auto err = response->start(req)) return Unexpected(err);
    if (auto err = response->awaitHeaders()) return Unexpected(err);
    return ResponsePtr(std::move(response));
  }

 private:
  std::shared_ptr<TransportState> state_;
};

}  // namespace

std::shared_ptr<Transport> newCurlTransport(TransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace quelta::http
