// The server's lifecycle (listeners, their threads, stop), its fault switches, and the dispatch
// of each request to the endpoint or tree file that answers it.
#include "devserver/server.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "devserver/documents.hpp"
#include "devserver/state.hpp"

namespace quelta::devserver {

namespace {

// Accepts "localhost" and address literals only; other names are not resolved and count as not
// loopback. For IPv4 the whole 127 block passes, since only the top byte is compared after
// conversion to host order.
bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// An IPv6 literal needs brackets, or its colons would run into the one before the port.
std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool matchesPath(const std::string& pattern, std::string_view path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return pattern == path;
}

// Applies the faults that change content. Other kinds pass the body through unchanged and stay in
// the plan for sendBody. Works on data alone, so a body read from a file must not come here; send
// sees to that.
Body reshaped(Body body, const Fault& fault) {
  if (fault.kind == Fault::Kind::Oversize) return Body::text(oversized(body.data, fault.bytes));
  if (fault.kind == Fault::Kind::BadJson) return Body::text(cutInHalf(body.data));
  return body;
}

}  // namespace

// Uses the ports that were really bound, so it is right only after start has stored them, also
// when port 0 was asked for.
std::string Server::State::baseUrl(bool tls) const {
  return fmt::format("{}://{}:{}", tls ? "https" : "http", hostForUrl(opts.host), tls ? tlsPort : port);
}

void Server::State::log(std::string_view line) const {
  if (opts.onLog) opts.onLog(line);
}

// Does the bookkeeping for one request under a single lock: counts it, keeps its Range header
// (empty when absent), copies the current rate and takes the first fault that matches. Faults are
// tried in the order they were added. A request that a fault then answers is therefore counted as
// well.
std::optional<Fault> Server::State::admit(const httplib::Request& req, int64_t& rate) {
  const std::string& path = req.path;
  std::lock_guard lock(mu);
  counts[path]++;
  ranges[path].push_back(req.get_header_value("Range"));
  rate = bytesPerSecond;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!matchesPath(it->fault.path, path)) continue;
    // Copied before erase, which ends the life of the element.
    Fault f = it->fault;
    // A fault with 2 uses left goes to 1 at the first match and is erased at the second. A
    // negative count is not touched and lasts until clearFaults.
    if (it->left > 0 && --it->left == 0) faults.erase(it);
    return f;
  }
  return std::nullopt;
}

void Server::State::send(httplib::Response& res, int status, const std::string& type, Body body, const Plan& plan) {
  if (plan.fault && !body.file) body = reshaped(std::move(body), *plan.fault);
  sendBody(res, status, type, std::move(body), plan, stopCtx);
}

void Server::State::sendJson(httplib::Response& res, int status, std::string body, const Plan& plan) {
  send(res, status, JsonType, Body::text(std::move(body)), plan);
}

// Decides in layers: size limit, Missing and Answer faults, answers set by setAnswer, then the
// normal routes. A fault of another kind does not end the request here; it travels in the plan and
// acts on whichever body is sent.
void Server::State::handle(const httplib::Request& req, httplib::Response& res, bool tls) {
  // Comes before admit, so a request refused for its size is not counted and uses up no fault.
  if (req.body.size() > MaxRequestBody) {
    res.status = 413;
    res.set_content("request body too large\n", "text/plain");
    return;
  }
  int64_t rate = 0;
  auto fault = admit(req, rate);
  if (fault && fault->kind == Fault::Kind::Missing) {
    res.status = fault->status;
    res.set_content("", "text/plain");
    return;
  }
  if (fault && fault->kind == Fault::Kind::Answer) {
    // An Answer fault without a body sends only its status.
    if (fault->body.empty()) {
      res.status = fault->status;
      return;
    }
    // The fault has done its work, so the plan carries the rate alone.
    return send(res, fault->status, JsonType, Body::text(fault->body), Plan{std::nullopt, rate});
  }
  Plan plan{fault, rate};
  {
    std::unique_lock lock(mu);
    if (auto it = answers.find(req.path); it != answers.end()) {
      // Copies the answer, so the lock can go before sending and a concurrent clearAnswers does no
      // harm. An answer set this way replaces the endpoint: a sign-in answered here creates no
      // session and records no event.
      auto [status, body] = it->second;
      lock.unlock();
      sendJson(res, status, std::move(body), plan);
      return;
    }
  }
  route(req, res, tls, plan);
}

void Server::State::route(const httplib::Request& req, httplib::Response& res, bool tls, const Plan& plan) {
  const std::string& path = req.path;
  if (path == SignInPath) return signIn(req, res, plan);
  if (path == ClientConfigPath) return sendJson(res, 200, clientConfig(), plan);
  if (path == StatusPath) return sendJson(res, 200, opts.status.empty() ? demoStatus() : opts.status, plan);
  if (path == NewsPath) return sendJson(res, 200, opts.news.empty() ? demoNews() : opts.news, plan);
  if (path == BeatPath) return beat(req, res, plan);
  if (path == EventPath) return event(req, res);
  if (path == RecordedPath) return sendJson(res, 200, recorded(), plan);
  // Self-update paths are tried before the tree, and within the tree signedDocument may answer
  // before a file of the same path is looked up. Tree files need a root; without one the request
  // ends as not found.
  if (selfUpdate(req, res, tls, plan)) return;
  std::string treePrefix = std::string(TreePrefix) + "/";
  if (path.starts_with(treePrefix) && signedDocument(path.substr(treePrefix.size()), res, plan)) return;
  if (path.starts_with(treePrefix) && !opts.root.empty())
    return treeFile(req, res, path.substr(treePrefix.size()), plan);
  notFound(res);
}

void Server::State::notFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("not found\n", "text/plain");
}

// Sets up either listener in the same way; tls is captured so that handlers can build addresses
// for the listener that was asked. The library hands HEAD requests to the Get handler.
void Server::State::configure(httplib::Server& server, bool tls) {
  auto handler = [this, tls](const httplib::Request& req, httplib::Response& res) { handle(req, res, tls); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  // A request without Content-Length or chunked encoding has no body (RFC 9112), but the
  // library would wait for the connection to close; answer such requests before it reads.
  server.set_pre_routing_handler([this, tls](const httplib::Request& req, httplib::Response& res) {
    bool bodyless = !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
    if (req.method == "GET" || req.method == "HEAD" || !bodyless) return httplib::Server::HandlerResponse::Unhandled;
    handle(req, res, tls);
    return httplib::Server::HandlerResponse::Handled;
  });
  // The library's default sets SO_REUSEPORT, with which a second server shares a port that is
  // taken; SO_REUSEADDR alone still lets a restarted server take its port back at once.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The library owns the queue and deletes it. A connection holds its worker while it is open, so
  // slow or stalled downloads each take one of the 32.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // An answer goes out as headers and body in two writes; with Nagle's rule the body would
  // wait for the client's delayed acknowledgement, some 40 ms on every request.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  server.set_payload_max_length(1 << 20);
  server.set_logger([this, tls](const httplib::Request& req, const httplib::Response& res) {
    if (!opts.onLog) return;
    // A body sent through a content provider has its length in content_length_ and leaves body
    // empty; set_content does the reverse.
    size_t bytes = res.content_length_ ? res.content_length_ : res.body.size();
    std::string asked = req.has_header("If-None-Match") ? " (conditional)" : "";
    if (req.has_header("Range")) asked += " (" + req.get_header_value("Range") + ")";
    log(fmt::format("{} {} {}{} -> {} ({} bytes)", tls ? "https" : "http", req.method, req.path, asked, res.status,
                    bytes));
  });
}

// Returns the port really taken. With wanted 0 the system picks a free one.
Result<int> Server::State::bind(httplib::Server& server, int wanted) {
  if (wanted == 0) {
    int p = server.bind_to_any_port(opts.host);
    if (p <= 0) return Unexpected(errorf("cannot listen on {}", opts.host));
    return p;
  }
  // Cleared so that an old value is not reported as the reason, and copied right after the call,
  // before formatting can change it.
  errno = 0;
  if (server.bind_to_port(opts.host, wanted)) return wanted;
  int why = errno;
  std::string address = fmt::format("{}:{}", hostForUrl(opts.host), wanted);
  if (why == EADDRINUSE) return Unexpected(errorf("cannot listen on {}: the port is taken", address));
  if (why != 0) return Unexpected(errorf("cannot listen on {}: {}", address, std::strerror(why)));
  return Unexpected(errorf("cannot listen on {}", address));
}

// The server must be bound already and must outlive the thread, which holds only a reference; stop
// joins the thread before the state goes.
std::thread Server::State::run(httplib::Server& server) {
  std::thread t([&server] { server.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return t;
}
Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { stop(); }

// Prepares everything that can fail before it starts a thread: both ports are bound first, so an
// early return leaves no thread running on a state that is being destroyed.
Result<std::unique_ptr<Server>> Server::start(Options options) {
  auto s = std::make_unique<State>();
  s->opts = std::move(options);
  if (!isLoopback(s->opts.host))
    return Unexpected(errorf("refusing to listen on {}: not a loopback address", s->opts.host));
  // A count of 0 or less becomes -1, which admit never uses up.
  for (auto& f : s->opts.faults) s->faults.push_back({f, f.times > 0 ? f.times : -1});
  s->bytesPerSecond = s->opts.bytesPerSecond;
  s->ignoreRanges = s->opts.ignoreRanges;
  if (!s->opts.launcherFile.empty()) {
    auto data = files::readFile(s->opts.launcherFile);
    if (!data) return Unexpected(data.error());
    // Hashed once, here; selfUpdateDocument reports this value for the rest of the run.
    s->launcherSha = sha256Hex(*data);
  }
  if (Error err = s->loadSigningKeys()) return Unexpected(err);
  // Must exist before the listeners run, since response bodies and delayed events wait on stopCtx.
  std::tie(s->stopCtx, s->cancelStop) = withCancel(background());

  s->http = std::make_unique<httplib::Server>();
  s->configure(*s->http, false);
  auto port = s->bind(*s->http, s->opts.port);
  if (!port) return Unexpected(port.error());
  s->port = *port;

  // A negative port means no HTTPS; 0 takes any free port.
  if (s->opts.tlsPort >= 0) {
    auto id = s->opts.certFile.empty() ? makeSelfSigned() : loadIdentity(s->opts.certFile, s->opts.keyFile);
    if (!id) return Unexpected(id.error());
    s->identity = std::move(*id);
    s->https = std::make_unique<httplib::SSLServer>(s->identity.cert.get(), s->identity.key.get());
    if (!s->https->is_valid()) return Unexpected(Error::make("cannot set up HTTPS"));
    s->configure(*s->https, true);
    auto tlsPort = s->bind(*s->https, s->opts.tlsPort);
    if (!tlsPort) return Unexpected(tlsPort.error());
    s->tlsPort = *tlsPort;
  }

  s->httpThread = State::run(*s->http);
  if (s->https) s->httpsThread = State::run(*s->https);
  return std::unique_ptr<Server>(new Server(std::move(s)));
}

// Runs once, whether called directly, by the destructor or both. Cancelling comes first, so that
// handlers waiting on stopCtx can finish and the joins do not wait for them. It must not be called
// from a request handler, as the join would then wait for that same handler.
void Server::stop() {
  std::call_once(state_->stopOnce, [this] {
    state_->cancelStop();
    state_->http->stop();
    if (state_->https) state_->https->stop();
    if (state_->httpThread.joinable()) state_->httpThread.join();
    if (state_->httpsThread.joinable()) state_->httpsThread.join();
  });
}

int Server::port() const { return state_->port; }
// Asks for https rather than the stored number, as there is no port to give without that listener.
int Server::tlsPort() const { return state_->https ? state_->tlsPort : -1; }
std::string Server::url() const { return state_->baseUrl(false); }
std::string Server::tlsUrl() const { return state_->https ? state_->baseUrl(true) : ""; }
const std::string& Server::certificatePem() const { return state_->identity.certPem; }

// Goes to the end of the list, so an earlier fault that matches the same path is used first.
void Server::addFault(Fault fault) {
  std::lock_guard lock(state_->mu);
  int left = fault.times > 0 ? fault.times : -1;
  state_->faults.push_back({std::move(fault), left});
}

void Server::clearFaults() {
  std::lock_guard lock(state_->mu);
  state_->faults.clear();
}

// Applies to requests admitted from now on; a response under way keeps the rate copied into its
// plan.
void Server::setRate(int64_t bytesPerSecond) {
  std::lock_guard lock(state_->mu);
  state_->bytesPerSecond = bytesPerSecond;
}

void Server::setIgnoreRanges(bool ignore) {
  std::lock_guard lock(state_->mu);
  state_->ignoreRanges = ignore;
}

// The path is matched exactly, without the '*' that faults allow. A second call for the same path
// replaces the first answer.
void Server::setAnswer(std::string path, int status, std::string body) {
  std::lock_guard lock(state_->mu);
  state_->answers[std::move(path)] = {status, std::move(body)};
}

void Server::clearAnswers() {
  std::lock_guard lock(state_->mu);
  state_->answers.clear();
}

// Returns a copy, so the caller can read it without the lock while requests keep arriving.
std::vector<Event> Server::events() const {
  std::lock_guard lock(state_->mu);
  return state_->events;
}

// Counts by path without the query, over both listeners together; 0 for a path not yet requested.
int Server::requests(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->counts.find(path);
  return it == state_->counts.end() ? 0 : it->second;
}

// Holds one entry per counted request in order of arrival, with "" for a request that sent no
// Range header.
std::vector<std::string> Server::ranges(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->ranges.find(path);
  return it == state_->ranges.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace quelta::devserver
