// Hashing a file with our SHA-256 reader pipeline against `openssl dgst -sha256`, both from a
// warm page cache, alternated.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench.hpp"
#include "core/files.hpp"
#include "core/io.hpp"
#include "core/sha256.hpp"

namespace {

using namespace quelta;

// Reads a pseudo-random file to its end through a reader that updates the hash as bytes pass, so
// the loop ignores the buffer and stops at the zero-length read. main makes that file in a
// temporary folder, runs each side once untimed, and then hands both to the comparison.
std::string hashFile(const std::string& path) {
  auto reader = files::FileReader::open(path);
  if (!reader) {
    std::fprintf(stderr, "bench: %s\n", reader.error().text().c_str());
    std::exit(1);
  }
  Sha256 hash;
  HashingReader hashing(*reader, hash);
  std::array<char, CopyBufferSize> buf;
  for (;;) {
    auto n = hashing.read(buf);
    if (!n) {
      std::fprintf(stderr, "bench: %s\n", n.error().text().c_str());
      std::exit(1);
    }
    if (*n == 0) break;
  }
  return hash.hexDigest();
}

}  // namespace

int main() {
  // The floor keeps small scales measurable: at 0.01 the product is about 2.56 MiB, so 4 MiB is
  // used instead.
  const int64_t size = std::max<int64_t>(4 << 20, static_cast<int64_t>((256 << 20) * bench::scale()));
  const std::string dir = bench::makeTempDir("core");
  const std::string data = files::join(dir, "data.bin");
  bench::writePseudoRandom(data, size);

  const std::string peer = "openssl dgst -sha256 " + data + " >/dev/null";
  bench::shell(peer);  // warm the page cache for both sides
  hashFile(data);
  bench::compare(fmt::format("core sha256 of a {} MiB file", size >> 20), 1.10, [&] { hashFile(data); },
                 [&] { bench::shell(peer); });

  std::filesystem::remove_all(dir);
  return 0;
}
