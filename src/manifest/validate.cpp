#include <algorithm>

#include "manifest/decode.hpp"
#include "manifest/manifest.hpp"

namespace quelta::manifest {

const Error ErrBadManifest = Error::make("bad manifest", Category::BadManifest);

namespace {

Error bad(std::string_view reason) { return Error::ofType(ErrBadManifest, fmt::format("manifest: {}", reason), {}); }

Result<Manifest> validated(Result<Manifest> m) {
  if (!m) return m;
  if (Error err = Validate(*m)) return Unexpected(err);
  return m;
}

}  // namespace

Error Validate(const Manifest& m) {
  if (m.Version <= 0) return bad("no version");
  // An entry without a digest or an address can never be installed: a list of only such
  // entries (another service's file listing, say) names no game file either.
  bool installable = std::any_of(m.Files.begin(), m.Files.end(),
                                 [](const Entry& e) { return !e.SHA256.empty() && !e.URL.empty(); });
  if (!installable) return bad("lists no files");
  return {};
}

Result<Manifest> ParseValid(std::string_view document) { return validated(Parse(document)); }

Result<Manifest> ParseValidPadded(std::string_view document) { return validated(parse(document, Padding::Follows)); }

}  // namespace quelta::manifest
