// The news document with a base for its links: the input's first line is the base, the rest
// the document. After ResolveLinks every link is empty or an absolute http(s) address with a
// host that resolves to itself again; images stay as they came; the card text never fails.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "http/client.hpp"
#include "news/news.hpp"

using namespace quelta;

namespace {

void checkLink(const std::string& base, const std::string& link) {
  if (link.empty()) return;
  std::string scheme = http::scheme(link);
  if ((scheme != "http" && scheme != "https") || http::host(link).empty())
    fuzz::violated("a resolved link is not an absolute web address", link);
  if (news::ResolveLink(base, link) != link) fuzz::violated("a resolved link resolves to something else", link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  size_t newline = input.find('\n');
  std::string base(newline == std::string_view::npos ? std::string_view() : input.substr(0, newline));
  auto feed = news::Parse(newline == std::string_view::npos ? input : input.substr(newline + 1));
  if (!feed) return 0;
  news::Feed resolved = *feed;
  resolved.ResolveLinks(base);
  for (const auto& h : resolved.Headlines) checkLink(base, h.URL);
  for (size_t i = 0; i < resolved.Banners.size(); ++i) {
    checkLink(base, resolved.Banners[i].Link);
    if (resolved.Banners[i].Image != feed->Banners[i].Image) fuzz::violated("an image was rewritten");
  }
  if (news::CardText(resolved).empty()) fuzz::violated("the card text is empty");
  return 0;
}
