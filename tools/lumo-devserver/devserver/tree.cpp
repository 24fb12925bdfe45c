// The published tree below TreePrefix: the manifest with its ETag and conditional answers, and
// every other file streamed from disk with Range support.
#include <fcntl.h>
#include <sys/stat.h>

#include "core/etag.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "devserver/state.hpp"

namespace quelta::devserver {

namespace {

constexpr int64_t MaxManifestSize = 256 << 20;

// A path inside the published tree: plain names between single slashes, nothing that climbs.
bool safeTreePath(std::string_view rel) {
  if (rel.empty() || rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos) return false;
  for (auto part : split(rel, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

}  // namespace

void Server::State::treeFile(const httplib::Request& req, httplib::Response& res, std::string_view rel,
                             const Plan& plan) {
  if (!safeTreePath(rel)) return notFound(res);
  std::string full = files::join(opts.root, rel);
  std::string type = rel.ends_with(".json") ? JsonType : BinaryType;
  if (rel != "manifest.json") return serveFile(req, res, full, type, plan);

  auto data = files::readFile(full, MaxManifestSize);
  if (!data) return notFound(res);
  std::string etag = "\"" + manifestFacts(*data).covered.sha256 + "\"";
  res.set_header("ETag", etag);
  res.set_header("Cache-Control", "no-cache");
  if (req.has_header("If-None-Match") && etagListMatches(req.get_header_value("If-None-Match"), etag)) {
    res.status = 304;
    return;
  }
  send(res, 200, type, Body::text(std::move(*data)), plan);
}

void Server::State::serveFile(const httplib::Request& req, httplib::Response& res, const std::string& full,
                              const std::string& type, const Plan& plan) {
  auto fd = std::make_shared<files::Fd>(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!*fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return notFound(res);
  Body body;
  body.file = std::move(fd);
  body.size = st.st_size;
  if (rangesIgnored() && !req.ranges.empty()) {
    // The library cuts any body to the asked ranges, whatever the status; a server without
    // Range support never looks at them.
    const_cast<httplib::Request&>(req).ranges.clear();
  }
  send(res, req.ranges.empty() || body.size == 0 ? 200 : -1, type, std::move(body), plan);
}

}  // namespace quelta::devserver
