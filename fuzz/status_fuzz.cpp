// The server status document: what parses must encode and parse back to the same record.
#include <cstdint>

#include "app/app.hpp"
#include "core/json.hpp"
#include "fuzz_support.hpp"

using namespace quelta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto status = app::parseServerStatus(fuzz::bytes(data, size));
  if (!status) return 0;
  auto again = app::parseServerStatus(json::dump(json::encode(*status)));
  if (!again) fuzz::violated("an encoded status does not parse", again.error().text());
  if (again->Up != status->Up || again->Online != status->Online) fuzz::violated("the status changed on the way back");
  return 0;
}
