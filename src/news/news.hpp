// The game service's news document: headlines and picture banners, fetched once per start,
// their links turned into absolute web addresses, and the text of the window's news card.
//
//   auto feed = app::News(*a, ctx);          // app: Fetch + ResolveLinks with WebBase
//   newsLabel->setText(news::CardText(feed));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/client.hpp"

namespace quelta::news {

struct Headline {
  std::string Title;
  std::string URL;   // after ResolveLinks: an absolute http(s) address, or ""
  std::string Date;  // as the service writes it; shown nowhere

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("title", self.Title);
    v("url", self.URL);
    v("date", self.Date);
  }
};

struct Banner {
  std::string Image;  // never rewritten
  std::string Link;   // after ResolveLinks: an absolute http(s) address, or ""

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("image", self.Image);
    v("link", self.Link);
  }
};

struct Feed {
  std::vector<Headline> Headlines;  // in the order to show
  std::vector<Banner> Banners;

  // Rewrites every Headline::URL and Banner::Link with ResolveLink(base, ...).
  void ResolveLinks(std::string_view base);

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("headlines", self.Headlines);
    v("banners", self.Banners);
  }
};

// At most this much of the answer is read.
inline constexpr int64_t MaxDocumentSize = 1 << 20;

// GETs address under ctx with client, or a default API client when client is null. Fails
// with the transport's error (an empty or unparsable address included), with "news: HTTP "
// + the status line ("news: HTTP 404 Not Found") for any status but 200, with a read error,
// or with the parse error of the first MaxDocumentSize bytes (a longer feed is cut there and
// fails). The body is always closed.
Result<Feed> Fetch(const Context& ctx, const http::Client* client, std::string_view address);

// The parsing step of Fetch, on the bytes read.
Result<Feed> Parse(std::string_view body);

// The absolute http or https address that link names, or "": the link is trimmed; "" and
// "#" give ""; a link without a scheme is resolved against base only when base is an http or
// https address with a host; whatever the result, only http or https with a host survives
// (schemes compared and written in lower case), so mailto:, javascript: and ftp: links go.
std::string ResolveLink(std::string_view base, std::string_view link);

// The news card: "•  " + title for each of the first four headlines, joined by CR LF (no
// line end after the last); "No news right now." when fetching failed or there are no
// headlines.
std::string CardText(const Result<Feed>& fetched);

inline constexpr std::string_view NoNews = "No news right now.";

}  // namespace quelta::news
