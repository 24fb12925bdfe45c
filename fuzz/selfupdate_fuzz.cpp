// The self-update document: what parses names a build by address and a whole digest, and
// encodes and parses back to the same record.
#include <cstdint>

#include "core/json.hpp"
#include "core/sha256.hpp"
#include "fuzz_support.hpp"
#include "selfupdate/selfupdate.hpp"

using namespace quelta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = selfupdate::parseInfo(fuzz::bytes(data, size));
  if (!info) return 0;
  if (info->URL.empty() || !isHexDigest(info->SHA256)) fuzz::violated("an incomplete document was accepted");
  auto again = selfupdate::parseInfo(json::dump(json::encode(*info)));
  if (!again) fuzz::violated("an encoded document does not parse", again.error().text());
  if (again->Version != info->Version || again->SHA256 != info->SHA256 || again->URL != info->URL)
    fuzz::violated("the document changed on the way back");
  return 0;
}
