#include "devserver/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/context.hpp"
#include "core/etag.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "devserver/body.hpp"
#include "devserver/certificate.hpp"
#include "devserver/documents.hpp"

namespace quelta::devserver {

namespace {

constexpr int64_t MaxManifestSize = 256 << 20;
const std::string JsonType = "application/json";
const std::string BinaryType = "application/octet-stream";

struct SignInRequest {
  std::string Username, Password, HWID, MACID;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("username", self.Username);
    v("password", self.Password);
    v("hwid", self.HWID);
    v("macid", self.MACID);
  }
};

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A path inside the published tree: plain names between single slashes, nothing that climbs.
bool safeTreePath(std::string_view rel) {
  if (rel.empty() || rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos) return false;
  for (auto part : split(rel, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescapeQuery(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The query of the request target, in the order it was sent.
std::vector<std::pair<std::string, std::string>> queryParams(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t q = target.find('?');
  if (q == std::string::npos) return out;
  for (auto field : split(std::string_view(target).substr(q + 1), '&')) {
    if (field.empty()) continue;
    size_t eq = field.find('=');
    if (eq == std::string_view::npos) out.emplace_back(unescapeQuery(field), "");
    else out.emplace_back(unescapeQuery(field.substr(0, eq)), unescapeQuery(field.substr(eq + 1)));
  }
  return out;
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    std::random_device rd;
    for (auto& b : raw) b = static_cast<unsigned char>(rd());
  }
  return toHex(raw);
}

bool matchesPath(const std::string& pattern, std::string_view path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return pattern == path;
}

std::string describeParams(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += ' ';
    out += k + "=" + quote(v);
  }
  return out;
}

}  // namespace

struct Server::State {
  Options opts;
  Identity identity;
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<httplib::SSLServer> https;
  std::thread httpThread, httpsThread;
  int port = -1;
  int tlsPort = -1;
  std::string launcherSha;

  Context stopCtx;
  CancelFunc cancelStop;
  std::once_flag stopOnce;

  struct ActiveFault {
    Fault fault;
    int left;  // -1: every request
  };
  mutable std::mutex mu;
  std::vector<ActiveFault> faults;
  int64_t bytesPerSecond = 0;
  std::map<std::string, std::pair<int, std::string>, std::less<>> answers;
  std::vector<Event> events;
  std::map<std::string, int, std::less<>> counts;
  std::map<std::string, std::string> sessions;  // token -> user name
  std::map<std::string, std::vector<Clock::time_point>> failedSignIns;  // user name -> recent failures

  std::string baseUrl(bool tls) const {
    return fmt::format("{}://{}:{}", tls ? "https" : "http", hostForUrl(opts.host), tls ? tlsPort : port);
  }

  void log(std::string_view line) const {
    if (opts.onLog) opts.onLog(line);
  }

  void record(Event e) {
    std::string line = fmt::format("{}: {}", e.kind, describeParams(e.params));
    if (!e.body.empty()) line += " body=" + quote(e.body.substr(0, 200));
    {
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    }
    log(line);
  }

  // Counts the request and takes the fault that applies to it, if any.
  std::optional<Fault> admit(const std::string& path, int64_t& rate) {
    std::lock_guard lock(mu);
    counts[path]++;
    rate = bytesPerSecond;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!matchesPath(it->fault.path, path)) continue;
      Fault f = it->fault;
      if (it->left > 0 && --it->left == 0) faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  void send(httplib::Response& res, int status, const std::string& type, Body body, const Plan& plan) {
    if (plan.fault && !body.file) body = reshaped(std::move(body), *plan.fault);
    sendBody(res, status, type, std::move(body), plan, stopCtx);
  }

  static Body reshaped(Body body, const Fault& fault) {
    if (fault.kind == Fault::Kind::Oversize) return Body::text(oversized(body.data, fault.bytes));
    if (fault.kind == Fault::Kind::BadJson) return Body::text(cutInHalf(body.data));
    return body;
  }

  void sendJson(httplib::Response& res, int status, std::string body, const Plan& plan) {
    send(res, status, JsonType, Body::text(std::move(body)), plan);
  }

  void handle(const httplib::Request& req, httplib::Response& res, bool tls) {
    if (req.body.size() > MaxRequestBody) {
      res.status = 413;
      res.set_content("request body too large\n", "text/plain");
      return;
    }
    int64_t rate = 0;
    auto fault = admit(req.path, rate);
    if (fault && fault->kind == Fault::Kind::Missing) {
      res.status = fault->status;
      res.set_content("", "text/plain");
      return;
    }
    if (fault && fault->kind == Fault::Kind::Answer) {
      if (fault->body.empty()) {
        res.status = fault->status;
        return;
      }
      return send(res, fault->status, JsonType, Body::text(fault->body), Plan{std::nullopt, rate});
    }
    Plan plan{fault, rate};
    {
      std::unique_lock lock(mu);
      if (auto it = answers.find(req.path); it != answers.end()) {
        auto [status, body] = it->second;
        lock.unlock();
        sendJson(res, status, std::move(body), plan);
        return;
      }
    }
    route(req, res, tls, plan);
  }

  void route(const httplib::Request& req, httplib::Response& res, bool tls, const Plan& plan) {
    const std::string& path = req.path;
    if (path == SignInPath) return signIn(req, res, plan);
    if (path == ClientConfigPath) return sendJson(res, 200, clientConfig(), plan);
    if (path == StatusPath) return sendJson(res, 200, opts.status.empty() ? demoStatus() : opts.status, plan);
    if (path == NewsPath) return sendJson(res, 200, opts.news.empty() ? demoNews() : opts.news, plan);
    if (path == BeatPath) return beat(req, res, plan);
    if (path == EventPath) return event(req, res);
    if (path == RecordedPath) return sendJson(res, 200, recorded(), plan);
    if (selfUpdate(req, res, tls, plan)) return;
    std::string treePrefix = std::string(TreePrefix) + "/";
    if (path.starts_with(treePrefix) && !opts.root.empty())
      return treeFile(req, res, path.substr(treePrefix.size()), plan);
    notFound(res);
  }

  static void notFound(httplib::Response& res) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
  }

  // The web base and the shop are on HTTPS when it is served, as on the live service.
  std::string clientConfig() const {
    if (!opts.clientConfig.empty()) return opts.clientConfig;
    return demoClientConfig(baseUrl(https != nullptr));
  }

  // True when the user name has had more than the allowed failures within the window.
  bool overSignInLimit(const std::string& username) {
    if (opts.signInLimit <= 0) return false;
    std::lock_guard lock(mu);
    auto& failures = failedSignIns[username];
    auto since = Clock::now() - SignInWindow;
    std::erase_if(failures, [since](Clock::time_point t) { return t < since; });
    return failures.size() >= static_cast<size_t>(opts.signInLimit);
  }

  void noteFailedSignIn(const std::string& username) {
    std::lock_guard lock(mu);
    failedSignIns[username].push_back(Clock::now());
  }

  // The last account of that name, or null.
  const Account* findAccount(const std::string& username) const {
    const Account* account = nullptr;
    for (const auto& a : opts.accounts)
      if (a.Username == username) account = &a;
    return account;
  }

  // The refusal code for these credentials, or "" when they sign in.
  std::string signInOutcome(const SignInRequest& in) const {
    if (std::find(opts.bannedHWIDs.begin(), opts.bannedHWIDs.end(), in.HWID) != opts.bannedHWIDs.end())
      return "hardware_banned";
    const Account* account = findAccount(in.Username);
    if (!account || account->Password != in.Password) return "bad_credentials";
    return account->Code;
  }

  void signIn(const httplib::Request& req, httplib::Response& res, const Plan& plan) {
    if (req.method != "POST") {
      res.status = 405;
      return;
    }
    auto in = json::decodeFirst<SignInRequest>(req.body);
    if (!in) {
      res.status = 400;
      res.set_content("bad sign-in request\n", "text/plain");
      return;
    }
    auto recordAs = [&](const std::string& result) {
      record({"sign-in", req.method, {{"username", in->Username}, {"hwid", in->HWID}, {"macid", in->MACID}, {"result", result}}, ""});
    };
    if (overSignInLimit(in->Username)) {
      recordAs("rate_limited");
      res.status = 429;
      res.set_header("Retry-After", "60");
      res.set_content("too many failed sign-ins\n", "text/plain");
      return;
    }
    std::string code = signInOutcome(*in);
    json::Value answer = json::Value::object();
    if (code.empty()) {
      std::string token = randomHex(16);
      {
        std::lock_guard lock(mu);
        sessions[token] = in->Username;
      }
      const Account* account = findAccount(in->Username);
      answer["status"] = "ok";
      answer["token"] = token;
      answer["authId"] = account->AuthID;
      answer["storeTicket"] = account->StoreTicket;
    } else {
      noteFailedSignIn(in->Username);
      answer["status"] = "error";
      answer["code"] = code;
    }
    recordAs(code.empty() ? "ok" : code);
    sendJson(res, 200, json::dump(answer, -1), plan);
  }

  // Answers 200 for a session this server issued and 401 for any other token (or none).
  void beat(const httplib::Request& req, httplib::Response& res, const Plan& plan) {
    auto params = queryParams(req.target);
    std::string token = req.get_header_value("Authorization");
    bool known = false;
    if (token.starts_with("Bearer ")) {
      std::lock_guard lock(mu);
      known = sessions.contains(token.substr(7));
    }
    params.emplace_back("session", known ? "known" : "unknown");
    record({"beat", req.method, std::move(params), req.body});
    if (known) sendJson(res, 200, R"({"status":"ok"})", plan);
    else sendJson(res, 401, R"({"status":"error","code":"invalid_session"})", plan);
  }

  void event(const httplib::Request& req, httplib::Response& res) {
    size_t q = req.target.find('?');
    std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
    record({"event", req.method, queryParams(req.target), "", std::move(query)});
    if (opts.eventDelay.count() > 0 && sleep(stopCtx, opts.eventDelay)) return;
    res.status = 204;
  }

  std::string recorded() const {
    json::Value list = json::Value::array();
    std::lock_guard lock(mu);
    for (const auto& e : events) {
      json::Value params = json::Value::object();
      for (const auto& [k, v] : e.params) params[k] = v;
      list.push_back({{"kind", e.kind}, {"method", e.method}, {"params", params}, {"body", e.body}, {"query", e.query}});
    }
    return json::dump(list);
  }

  // "/launcher/launcher-<channel>.json" and the build it names.
  bool selfUpdate(const httplib::Request& req, httplib::Response& res, bool tls, const Plan& plan) {
    const std::string& path = req.path;
    std::string docPrefix = std::string(SelfUpdateBasePath) + "/launcher-";
    bool isDoc = path.starts_with(docPrefix) && path.ends_with(".json") && path.size() > docPrefix.size() + 5;
    bool isBuild = path.starts_with(LauncherBuildPath);
    if (!isDoc && !isBuild) return false;
    if (opts.launcherFile.empty()) {
      notFound(res);
      return true;
    }
    std::string name = files::baseName(opts.launcherFile);
    if (isDoc) {
      std::string channel = path.substr(docPrefix.size(), path.size() - docPrefix.size() - 5);
      if (!servesChannel(channel)) {
        notFound(res);
        return true;
      }
      json::Value doc = json::Value::object();
      doc["version"] = opts.launcherVersion;
      doc["sha256"] = opts.launcherSha256.empty() ? launcherSha : opts.launcherSha256;
      doc["url"] = baseUrl(tls) + std::string(LauncherBuildPath) + name;
      sendJson(res, 200, json::dump(doc), plan);
      return true;
    }
    if (path.substr(LauncherBuildPath.size()) != name) {
      notFound(res);
      return true;
    }
    serveFile(req, res, opts.launcherFile, BinaryType, plan);
    return true;
  }

  bool servesChannel(std::string_view channel) const {
    if (opts.launcherChannels.empty()) return true;
    for (const auto& c : opts.launcherChannels)
      if (c == channel) return true;
    return false;
  }

  void treeFile(const httplib::Request& req, httplib::Response& res, std::string_view rel, const Plan& plan) {
    if (!safeTreePath(rel)) return notFound(res);
    std::string full = files::join(opts.root, rel);
    std::string type = rel.ends_with(".json") ? JsonType : BinaryType;
    if (rel != "manifest.json") return serveFile(req, res, full, type, plan);

    auto data = files::readFile(full, MaxManifestSize);
    if (!data) return notFound(res);
    std::string etag = "\"" + sha256Hex(*data) + "\"";
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", "no-cache");
    if (req.has_header("If-None-Match") && etagListMatches(req.get_header_value("If-None-Match"), etag)) {
      res.status = 304;
      return;
    }
    send(res, 200, type, Body::text(std::move(*data)), plan);
  }

  // A Range request gets 206 and the asked part (the library cuts the body and writes
  // Content-Range when the status is left to it).
  void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& full,
                 const std::string& type, const Plan& plan) {
    auto fd = std::make_shared<files::Fd>(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!*fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return notFound(res);
    Body body;
    body.file = std::move(fd);
    body.size = st.st_size;
    send(res, req.ranges.empty() || body.size == 0 ? 200 : -1, type, std::move(body), plan);
  }

  void configure(httplib::Server& server, bool tls) {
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
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_keep_alive_max_count(1000);
    server.set_payload_max_length(1 << 20);
    server.set_logger([this, tls](const httplib::Request& req, const httplib::Response& res) {
      if (!opts.onLog) return;
      size_t bytes = res.content_length_ ? res.content_length_ : res.body.size();
      log(fmt::format("{} {} {}{} -> {} ({} bytes)", tls ? "https" : "http", req.method, req.path,
                      req.has_header("If-None-Match") ? " (conditional)" : "", res.status, bytes));
    });
  }

  Result<int> bind(httplib::Server& server, int wanted) {
    if (wanted == 0) {
      int p = server.bind_to_any_port(opts.host);
      if (p <= 0) return Unexpected(errorf("cannot listen on {}", opts.host));
      return p;
    }
    if (!server.bind_to_port(opts.host, wanted)) return Unexpected(errorf("cannot listen on {}:{}", opts.host, wanted));
    return wanted;
  }

  static std::thread run(httplib::Server& server) {
    std::thread t([&server] { server.listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return t;
  }
};

Result<std::vector<Account>> loadAccounts(const std::string& path) {
  auto text = files::readFile(path, 1 << 20);
  if (!text) return Unexpected(text.error());
  auto accounts = json::decodeDocument<std::vector<Account>>(*text);
  if (!accounts) return Unexpected(wrapf(accounts.error(), "accounts {}", path));
  return accounts;
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { stop(); }

Result<std::unique_ptr<Server>> Server::start(Options options) {
  auto s = std::make_unique<State>();
  s->opts = std::move(options);
  if (!isLoopback(s->opts.host))
    return Unexpected(errorf("refusing to listen on {}: not a loopback address", s->opts.host));
  for (auto& f : s->opts.faults) s->faults.push_back({f, f.times > 0 ? f.times : -1});
  s->bytesPerSecond = s->opts.bytesPerSecond;
  if (!s->opts.launcherFile.empty()) {
    auto data = files::readFile(s->opts.launcherFile);
    if (!data) return Unexpected(data.error());
    s->launcherSha = sha256Hex(*data);
  }
  std::tie(s->stopCtx, s->cancelStop) = withCancel(background());

  s->http = std::make_unique<httplib::Server>();
  s->configure(*s->http, false);
  auto port = s->bind(*s->http, s->opts.port);
  if (!port) return Unexpected(port.error());
  s->port = *port;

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
int Server::tlsPort() const { return state_->https ? state_->tlsPort : -1; }
std::string Server::url() const { return state_->baseUrl(false); }
std::string Server::tlsUrl() const { return state_->https ? state_->baseUrl(true) : ""; }
const std::string& Server::certificatePem() const { return state_->identity.certPem; }

void Server::addFault(Fault fault) {
  std::lock_guard lock(state_->mu);
  int left = fault.times > 0 ? fault.times : -1;
  state_->faults.push_back({std::move(fault), left});
}

void Server::clearFaults() {
  std::lock_guard lock(state_->mu);
  state_->faults.clear();
}

void Server::setRate(int64_t bytesPerSecond) {
  std::lock_guard lock(state_->mu);
  state_->bytesPerSecond = bytesPerSecond;
}

void Server::setAnswer(std::string path, int status, std::string body) {
  std::lock_guard lock(state_->mu);
  state_->answers[std::move(path)] = {status, std::move(body)};
}

void Server::clearAnswers() {
  std::lock_guard lock(state_->mu);
  state_->answers.clear();
}

std::vector<Event> Server::events() const {
  std::lock_guard lock(state_->mu);
  return state_->events;
}

int Server::requests(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->counts.find(path);
  return it == state_->counts.end() ? 0 : it->second;
}

}  // namespace quelta::devserver
