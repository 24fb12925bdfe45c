/*
 * Fetches the self-update document, insists on an address and a well-formed digest in it, and
 * compares that digest with the launcher file's. Check passes the bytes to parseInfo only after
 * the status and the caller's check are through.
 */
#include "core/io.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
#include "manifest/cache.hpp"
#include "selfupdate/selfupdate.hpp"

namespace quelta::selfupdate {

const Error ErrIncompleteManifest = Error::make("selfupdate: incomplete manifest");

Result<Info> Check(const Context& ctx, const http::Client& client, const std::string& url, const BodyCheck& check) {
  auto resp = client.get(ctx, url);
  if (!resp) return Unexpected(resp.error());
  if ((*resp)->status() != 200) return Unexpected(Error::httpStatus(fmt::format("selfupdate: manifest http {}", (*resp)->status()), (*resp)->status()));
  auto body = readAtMost(**resp, MaxDocumentSize);
  if (!body) return Unexpected(body.error());
  // Sees the raw bytes, so it also covers whatever follows the first JSON object, which parseInfo
  // ignores.
  if (check)
    if (Error err = check(*body)) return Unexpected(err);
  return parseInfo(*body);
}

Result<Info> parseInfo(std::string_view body) {
  auto info = json::decodeFirst<Info>(body);
  if (!info) return Unexpected(info.error());
  if (info->URL.empty() || !isHexDigest(info->SHA256)) return Unexpected(ErrIncompleteManifest);
  return info;
}

Result<bool> NeedsUpdate(const std::string& exe, const Info& info) {
  auto digest = manifest::HashFile(exe);
  if (!digest) return Unexpected(digest.error());
  return !digestEqual(*digest, info.SHA256);
}

}  // namespace quelta::selfupdate
