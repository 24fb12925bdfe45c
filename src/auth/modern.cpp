#include <array>

#include "auth/auth.hpp"
#include "core/io.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace quelta::auth {

namespace {

constexpr int64_t MaxDiscardedBytes = 4096;

// The status alone decides a non-200 answer; what its body holds, or whether it can be read
// at all, changes nothing.
void discardSomeOf(Reader& body) {
  LimitReader limited(body, MaxDiscardedBytes);
  std::array<char, 1024> buf;
  while (true) {
    auto n = limited.read(buf);
    if (!n || *n == 0) return;
  }
}

// Reads until the answer object is complete, the body ends or MaxAnswerBytes are in, so a
// server that keeps the connection open after the object does not hold the sign-in up.
Result<std::string> readAnswer(Reader& body) {
  LimitReader limited(body, MaxAnswerBytes);
  std::string text;
  std::array<char, 4096> buf;
  while (true) {
    auto n = limited.read(buf);
    if (!n) return Unexpected(n.error());
    if (*n == 0) return text;
    text.append(buf.data(), *n);
    if (json::parseFirst(text)) return text;
  }
}

const std::shared_ptr<http::Client>& sharedAPIClient() {
  static const auto client = http::newAPIClient();
  return client;
}

}  // namespace

Result<Session> sessionFromAnswer(std::string_view body) {
  auto answer = json::decodeFirst<modernResponse>(body.substr(0, MaxAnswerBytes));
  if (!answer) return Unexpected(serverError("bad response body"));
  if (answer->Status != "ok") return Unexpected(errorForCode(answer->Code));
  if (answer->Token.empty()) return Unexpected(serverError("empty token"));
  return Session{answer->Token, answer->AuthID, answer->StoreTicket};
}

Result<Session> Modern::Login(const Context& ctx, const Credentials& credentials) {
  if (!toLower(Endpoint).starts_with("https://"))
    return Unexpected(
        serverError("refusing to send credentials to non-HTTPS endpoint " + quote(Endpoint)));

  http::Request req;
  req.method = "POST";
  req.url = Endpoint;
  req.ctx = ctx;
  req.followRedirects = false;
  req.headers.set("Content-Type", "application/json");
  req.headers.set("Accept", "application/json");
  modernRequest body{credentials.Username, credentials.Password, credentials.HWID,
                     credentials.MACID};
  req.body = json::dump(json::encode(body), -1);

  const auto& client = Client ? Client : sharedAPIClient();
  auto resp = client->send(req);
  if (!resp) return Unexpected(resp.error());
  if ((*resp)->status() != 200) {
    discardSomeOf(**resp);
    return Unexpected(serverError(fmt::format("HTTP {}", (*resp)->status())));
  }
  auto answer = readAnswer(**resp);
  if (!answer) return Unexpected(answer.error());
  return sessionFromAnswer(*answer);
}

}  // namespace quelta::auth
