#include "patch/resume.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/os.hpp"
#include "core/text.hpp"
#include "patch/stream.hpp"

namespace quelta::patch {

namespace {

// A byte position written in digits only (no sign, no space).
std::optional<int64_t> position(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return parseInt(s);
}

// Whether a 206 answer's Content-Range is the rest of the file from byte have on.
bool restFrom(const http::Headers& headers, int64_t have, int64_t size) {
  auto range = contentRange(headers);
  if (!range || range->start != have) return false;
  if (range->total && *range->total != range->end) return false;
  return size <= 0 || range->end == size;
}

}  // namespace

std::optional<ContentRange> contentRange(const http::Headers& headers) {
  std::string raw = headers.get("Content-Range");
  std::string_view value = raw;
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  size_t dash = value.find('-'), slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto start = position(value.substr(0, dash));
  auto last = position(value.substr(dash + 1, slash - dash - 1));
  std::string_view total = value.substr(slash + 1);
  if (!start || !last || *last < *start || *last == INT64_MAX) return std::nullopt;
  ContentRange range{*start, *last + 1, std::nullopt};
  if (total != "*") {
    range.total = position(total);
    if (!range.total) return std::nullopt;
  }
  return range;
}

Result<Continued> sendFrom(const http::Client& client, http::Request req, int64_t have, int64_t size,
                           Resume& resume) {
  Continued out;
  if (have > 0) {
    req.headers.set("Range", fmt::format("bytes={}-", have));
    if (!resume.validator.empty()) req.headers.set("If-Range", resume.validator);
  }
  auto resp = client.send(req);
  if (!resp) return Unexpected(resp.error());
  if (have > 0 && (*resp)->status() == 206) {
    if (restFrom((*resp)->headers(), have, size)) {
      out.response = std::move(*resp);
      out.body = Continued::Body::Rest;
      return out;
    }
    // Bytes of another place in the file cannot follow the ones held: ask for all of it.
    out.refusedRange = (*resp)->headers().get("Content-Range");
    resp->reset();
    req.headers.remove("Range");
    req.headers.remove("If-Range");
    resp = client.send(req);
    if (!resp) return Unexpected(resp.error());
  }
  const http::Headers& headers = (*resp)->headers();
  int status = (*resp)->status();
  // A server that answers 206 even to a plain request still sends the file when that is all of it.
  if (status == 200 || (status == 206 && restFrom(headers, 0, size))) {
    std::string etag = headers.get("ETag");
    resume.validator = etag.empty() ? headers.get("Last-Modified") : etag;
    out.body = Continued::Body::Whole;
  }
  out.response = std::move(*resp);
  return out;
}

Error hashPrefix(int fd, const std::string& path, int64_t n, Sha256& hash) {
  std::vector<char> buf(StreamBufferSize);
  for (int64_t off = 0; off < n;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n - off, static_cast<int64_t>(buf.size())));
    ptrdiff_t got = files::os::pread(fd, buf.data(), want, off);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error::system(errno, "read", path);
    if (got == 0) return errorf("read {}: file shrank", path);
    hash.update(std::span<const char>(buf.data(), static_cast<size_t>(got)));
    off += got;
  }
  return {};
}

}  // namespace quelta::patch
