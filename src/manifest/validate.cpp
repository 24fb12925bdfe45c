#include "manifest/manifest.hpp"

namespace quelta::manifest {

const Error ErrBadManifest = Error::make("bad manifest");

namespace {

Error bad(std::string_view reason) { return Error::ofType(ErrBadManifest, fmt::format("manifest: {}", reason), {}); }

}  // namespace

Error Validate(const Manifest& m) {
  if (m.Version <= 0) return bad("no version");
  if (m.Files.empty()) return bad("lists no files");
  return {};
}

Result<Manifest> ParseValid(std::string_view document) {
  auto m = Parse(document);
  if (!m) return m;
  if (Error err = Validate(*m)) return Unexpected(err);
  return m;
}

}  // namespace quelta::manifest
