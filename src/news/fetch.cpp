#include "news/news.hpp"

namespace quelta::news {

Result<Feed> Fetch(const Context& ctx, const http::Client* client, std::string_view address) {
  static const std::shared_ptr<http::Client> fallback = http::newAPIClient();
  if (!client) client = fallback.get();
  auto resp = client->get(ctx, std::string(address));
  if (!resp) return Unexpected(resp.error());
  if ((*resp)->status() != 200) return Unexpected(Error::make("news: HTTP " + (*resp)->statusLine()));
  auto body = readAtMost(**resp, MaxDocumentSize);
  if (!body) return Unexpected(body.error());
  return Parse(*body);
}

}  // namespace quelta::news
