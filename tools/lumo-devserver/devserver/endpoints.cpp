// The game service's JSON endpoints: sign-in, heartbeat, migration events, the record of what
// launchers reported, and the self-update document with the build it names.
#include <openssl/rand.h>

#include <algorithm>
#include <random>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "devserver/documents.hpp"
#include "devserver/state.hpp"

namespace quelta::devserver {

namespace {

// The sign-in body. describe ties each JSON key to its field for the decoder.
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

// Gives -1 for a character that is no hex digit, which unescapeQuery tests before it uses the
// value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value of a query: "a+b%2Fc" becomes "a b/c". A '%' without two hex digits
// after it is kept as it stands, so "100%" stays "100%".
std::string unescapeQuery(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      // Skips the two digits; the loop's own step skips the '%'.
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
    // Skips the empty field in "a=1&&b=2".
    if (field.empty()) continue;
    // The first '=' splits, so "x=1=2" gives x the value "1=2". Splitting comes before unescaping,
    // or an escaped '&' or '=' inside a value would be taken for a separator.
    size_t eq = field.find('=');
    if (eq == std::string_view::npos) out.emplace_back(unescapeQuery(field), "");
    else out.emplace_back(unescapeQuery(field.substr(0, eq)), unescapeQuery(field.substr(eq + 1)));
  }
  return out;
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // Falls back to random_device when OpenSSL has no random bytes to give.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    std::random_device rd;
    for (auto& b : raw) b = static_cast<unsigned char>(rd());
  }
  return toHex(raw);
}

std::string describeParams(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += ' ';
    out += k + "=" + quote(v);
  }
  return out;
}

// The last account of that name, or null.
const Account* findAccount(const Options& opts, const std::string& username) {
  // The loop does not stop at the first match, so a later account replaces an earlier one of the
  // same name. The pointer leads into opts.accounts and holds only while that vector is unchanged.
  const Account* account = nullptr;
  for (const auto& a : opts.accounts)
    if (a.Username == username) account = &a;
  return account;
}

// The refusal code for these credentials, or "" when they sign in.
std::string signInOutcome(const Options& opts, const SignInRequest& in) {
  // The ban comes before the credentials: a banned machine is told so even with an unknown name or
  // a wrong password.
  if (std::find(opts.bannedHWIDs.begin(), opts.bannedHWIDs.end(), in.HWID) != opts.bannedHWIDs.end())
    return "hardware_banned";
  const Account* account = findAccount(opts, in.Username);
  // An unknown name and a wrong password give the same code.
  if (!account || account->Password != in.Password) return "bad_credentials";
  // An account can carry a refusal code of its own, which applies although the password was right.
  return account->Code;
}

}  // namespace

Result<std::vector<Account>> loadAccounts(const std::string& path) {
  auto text = files::readFile(path, 1 << 20);
  if (!text) return Unexpected(text.error());
  auto accounts = json::decodeDocument<std::vector<Account>>(*text);
  // A decoding error gets the path put before it; a reading error is passed on as it is.
  if (!accounts) return Unexpected(wrapf(accounts.error(), "accounts {}", path));
  return accounts;
}

// The log line is built first, because e is moved into events. It shows at most 200 bytes of the
// body, while the stored event keeps them all. Logging waits until the lock is released, so the
// onLog callback does not run under mu.
void Server::State::record(Event e) {
  std::string line = fmt::format("{}: {}", e.kind, describeParams(e.params));
  if (!e.body.empty()) line += " body=" + quote(e.body.substr(0, 200));
  {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  log(line);
}

std::string Server::State::clientConfig() const {
  // A configured document is sent as it is; the demo one points at the HTTPS address when that
  // listener exists, else at the HTTP one.
  if (!opts.clientConfig.empty()) return opts.clientConfig;
  return demoClientConfig(baseUrl(https != nullptr));
}

// Counts the failures of this name within the last SignInWindow, dropping older ones on the way.
// With a limit of 3, the fourth attempt is refused while three failures are still inside the
// window. A limit of 0 or less switches the check off.
bool Server::State::overSignInLimit(const std::string& username) {
  if (opts.signInLimit <= 0) return false;
  std::lock_guard lock(mu);
  auto& failures = failedSignIns[username];
  auto since = Clock::now() - SignInWindow;
  std::erase_if(failures, [since](Clock::time_point t) { return t < since; });
  return failures.size() >= static_cast<size_t>(opts.signInLimit);
}

// Only adds the time; overSignInLimit removes the old ones. A successful sign-in does not clear
// the list.
void Server::State::noteFailedSignIn(const std::string& username) {
  std::lock_guard lock(mu);
  failedSignIns[username].push_back(Clock::now());
}

// Checks in a fixed order: method, body, rate limit, credentials. From the rate limit on, each
// outcome is recorded. Refused credentials are still answered with status 200 and an error code in
// the JSON, unlike the 405, 400 and 429 before them.
void Server::State::signIn(const httplib::Request& req, httplib::Response& res, const Plan& plan) {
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
  // The password is left out of the event. Uses *in, so it may be called only after the body has
  // decoded.
  auto recordAs = [&](const std::string& result) {
    record({"sign-in", req.method, {{"username", in->Username}, {"hwid", in->HWID}, {"macid", in->MACID}, {"result", result}}, ""});
  };
  // Comes before the credentials, so the right password is refused too while the limit holds. Such
  // an attempt is not counted as a further failure and does not prolong the wait.
  if (overSignInLimit(in->Username)) {
    recordAs("rate_limited");
    res.status = 429;
    res.set_header("Retry-After", "60");
    res.set_content("too many failed sign-ins\n", "text/plain");
    return;
  }
  std::string code = signInOutcome(opts, *in);
  json::Value answer = json::Value::object();
  if (code.empty()) {
    std::string token = randomHex(16);
    {
      std::lock_guard lock(mu);
      // From here on beat accepts this token.
      sessions[token] = in->Username;
    }
    // Not null: signInOutcome gives an empty code only after finding this account.
    const Account* account = findAccount(opts, in->Username);
    answer["status"] = "ok";
    answer["token"] = token;
    answer["authId"] = account->AuthID;
    answer["storeTicket"] = account->StoreTicket;
  } else {
    // Counts every refusal, a banned machine or an account's own code as well as a wrong password.
    noteFailedSignIn(in->Username);
    answer["status"] = "error";
    answer["code"] = code;
  }
  recordAs(code.empty() ? "ok" : code);
  sendJson(res, 200, json::dump(answer, -1), plan);
}

void Server::State::beat(const httplib::Request& req, httplib::Response& res, const Plan& plan) {
  auto params = queryParams(req.target);
  std::string token = req.get_header_value("Authorization");
  bool known = false;
  if (token.starts_with("Bearer ")) {
    std::lock_guard lock(mu);
    // 7 is the length of "Bearer ".
    known = sessions.contains(token.substr(7));
  }
  // The verdict joins the recorded parameters, so a heartbeat with an unknown token leaves an
  // event too.
  params.emplace_back("session", known ? "known" : "unknown");
  record({"beat", req.method, std::move(params), req.body});
  if (known) sendJson(res, 200, R"({"status":"ok"})", plan);
  else sendJson(res, 401, R"({"status":"error","code":"invalid_session"})", plan);
}

void Server::State::event(const httplib::Request& req, httplib::Response& res) {
  size_t q = req.target.find('?');
  std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
  // Keeps the query both decoded and raw; the raw form still shows the escaping and order the
  // launcher used. Recording before the delay makes the event visible while the launcher is still
  // waiting for its answer.
  record({"event", req.method, queryParams(req.target), "", std::move(query)});
  if (opts.eventDelay.count() > 0 && sleep(stopCtx, opts.eventDelay)) return;
  res.status = 204;
}

std::string Server::State::recorded() const {
  json::Value list = json::Value::array();
  std::lock_guard lock(mu);
  for (const auto& e : events) {
    json::Value params = json::Value::object();
    // A repeated parameter name keeps its last value here; for an event, the raw query still has
    // them all.
    for (const auto& [k, v] : e.params) params[k] = v;
    list.push_back({{"kind", e.kind}, {"method", e.method}, {"params", params}, {"body", e.body}, {"query", e.query}});
  }
  return json::dump(list);
}

// Returns whether the path belongs to self-update, not whether something was found: a 404 sent
// from here also returns true, and false lets route go on.
bool Server::State::selfUpdate(const httplib::Request& req, httplib::Response& res, bool tls, const Plan& plan) {
  const std::string& path = req.path;
  std::string docPrefix = std::string(SelfUpdateBasePath) + "/launcher-";
  // 5 is the length of ".json". The size test asks for at least one character of channel name, so
  // "launcher-.json" is no document, while "launcher-beta.json" gives the channel "beta".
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
    sendJson(res, 200, selfUpdateDocument(tls), plan);
    return true;
  }
  // Only the configured file's own base name is accepted; the request never chooses a path on
  // disk.
  if (path.substr(LauncherBuildPath.size()) != name) {
    notFound(res);
    return true;
  }
  serveFile(req, res, opts.launcherFile, BinaryType, plan);
  return true;
}

std::string Server::State::selfUpdateDocument(bool tls) const {
  json::Value doc = json::Value::object();
  doc["version"] = opts.launcherVersion;
  // A configured hash wins over the one computed at start, so the document can name a hash that
  // the served build does not have.
  doc["sha256"] = opts.launcherSha256.empty() ? launcherSha : opts.launcherSha256;
  doc["url"] = baseUrl(tls) + std::string(LauncherBuildPath) + files::baseName(opts.launcherFile);
  return json::dump(doc);
}

bool Server::State::servesChannel(std::string_view channel) const {
  // An empty list means every channel is served.
  if (opts.launcherChannels.empty()) return true;
  for (const auto& c : opts.launcherChannels)
    if (c == channel) return true;
  return false;
}

}  // namespace quelta::devserver
