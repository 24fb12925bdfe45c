/*
 * Turns one GET into decoded settings and returns at the first step that fails, so the body is
 * read only for a 200 answer and decoded only once the caller's check accepts it.
 */
#include "remotecfg/remotecfg.hpp"

namespace quelta::remotecfg {

Result<Settings> Fetch(const Context& ctx, const http::Client& client, std::string_view url, const BodyCheck& check) {
  if (url.empty()) return Unexpected(Error::make("no client-config endpoint configured"));
  http::Request req;
  req.url = std::string(url);
  req.ctx = ctx;
  req.headers.set("Cache-Control", "no-cache");
  auto resp = client.send(req);
  if (!resp) return Unexpected(resp.error());
  if (int status = (*resp)->status(); status != 200) return Unexpected(Error::httpStatus(fmt::format("client config: http {}", status), status));
  auto body = readAtMost(**resp, MaxDocumentSize);
  if (!body) return Unexpected(body.error());
  // Calling an empty std::function would throw, so the default argument skips the check.
  if (check)
    if (Error err = check(*body)) return Unexpected(err);
  return Decode(*body);
}

}  // namespace quelta::remotecfg
