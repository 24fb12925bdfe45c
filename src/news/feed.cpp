/*
 * Decodes the news document, turns its links into absolute web addresses and composes the card
 * text. A link that fails webAddress becomes an empty string rather than an error, so one bad link
 * never costs the feed.
 */
#include "core/json.hpp"
#include "core/text.hpp"
#include "news/news.hpp"

namespace quelta::news {

namespace {

constexpr size_t CardHeadlines = 4;

bool webAddress(std::string_view url) {
  std::string scheme = http::scheme(url);
  return (scheme == "http" || scheme == "https") && !http::host(url).empty();
}

}  // namespace

Result<Feed> Parse(std::string_view body) { return json::decodeDocument<Feed>(body); }

std::string ResolveLink(std::string_view base, std::string_view link) {
  link = trimSpace(link);
  if (link.empty() || link == "#") return "";
  std::string resolved;
  if (!http::scheme(link).empty()) {
    // An absolute link stands on its own; resolving it against nothing gives its text form.
    resolved = http::resolveReference("", link);
  } else {
    base = trimSpace(base);
    if (!webAddress(base)) return "";
    resolved = http::resolveReference(base, link);
  }
  // An absolute link skipped the base test above, so its scheme and host are first checked here.
  return webAddress(resolved) ? resolved : "";
}

void Feed::ResolveLinks(std::string_view base) {
  // A rejected link is only emptied; its headline stays in the list.
  for (auto& h : Headlines) h.URL = ResolveLink(base, h.URL);
  for (auto& b : Banners) b.Link = ResolveLink(base, b.Link);
}

std::string CardText(const Result<Feed>& fetched) {
  if (!fetched || fetched->Headlines.empty()) return std::string(NoNews);
  std::string text;
  for (size_t i = 0; i < fetched->Headlines.size() && i < CardHeadlines; ++i) {
    // The separator precedes every title but the first, so six headlines give four titles and
    // three CR LF pairs.
    if (i > 0) text += "\r\n";
    text += "\u2022  " + fetched->Headlines[i].Title;
  }
  return text;
}

}  // namespace quelta::news
