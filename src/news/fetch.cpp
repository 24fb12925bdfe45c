/*
 * Downloads the news document and passes its bytes to Parse.
 */
#include "news/news.hpp"

namespace quelta::news {

Result<Feed> Fetch(const Context& ctx, const http::Client* client, std::string_view address) {
  // Created on the first call, even one that brings its own client, then reused.
  static const std::shared_ptr<http::Client> fallback = http::newAPIClient();
  if (!client) client = fallback.get();
  auto body = http::getDocument(ctx, *client, std::string(address), MaxDocumentSize, "news");
  if (!body) return Unexpected(body.error());
  return Parse(*body);
}

}  // namespace quelta::news
