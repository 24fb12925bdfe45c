// A first-install archive as downloaded: a Zstandard stream of a tar archive, extracted into
// a fresh folder. Nothing may appear outside that folder, and nothing but regular files and
// folders inside it. The mutator mostly works on the decompressed tar, so that mutations
// reach the tar reader instead of dying in the decoder.
#include <signal.h>
#include <sys/resource.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/extract.hpp"
#include "core/context.hpp"
#include "core/io.hpp"
#include "fuzz_support.hpp"

using namespace quelta;
namespace fs = std::filesystem;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t MaxPlain = 1 << 20;

void checkOnlyFilesAndFolders(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto st = it->symlink_status(ec);
    if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
      fuzz::violated("extraction made something other than a file or folder", it->path().string());
    }
    if (it->path().filename().string().starts_with(".unpack-")) {
      fuzz::violated("extraction left a temporary file", it->path().string());
    }
  }
}

}  // namespace

// A few bytes of zstd can stand for gigabytes; a cap on file sizes turns such a bomb into a
// failed write instead of a full disk.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {
    64 << 20, 64 << 20
  };
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The target is cage/game; anything written beside game escaped it.
  const fs::path cage = fuzz::freshFolder("cage");
  const fs::path game = cage / "game";
  fs::create_directories(game);

  StringReader compressed(fuzz::bytes(data, size));
  int files = 0;
  Error err = archive::Extract(background(), compressed, game.string(), [&](const std::string& rel) {
    if (rel.empty() || rel.front() == '/' || rel == ".." || rel.starts_with("../")) {
      fuzz::violated("onFile got an unsafe path", rel);
    }
    ++files;
  });
  (void)err;

  for (const auto& e : fs::directory_iterator(cage)) {
    if (e.path() != game) fuzz::violated("extraction wrote outside the target folder", e.path().string());
  }
  checkOnlyFilesAndFolders(game);
  return 0;
}

namespace {

// The decompressed content of data when it is valid zstd of at most MaxPlain bytes.
std::optional<std::vector<uint8_t>> decompress(const uint8_t* data, size_t size) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 27);
  std::vector<uint8_t> plain(MaxPlain);
  ZSTD_inBuffer in{data, size, 0};
  ZSTD_outBuffer out{plain.data(), plain.size(), 0};
  while (in.pos < in.size) {
    size_t rc = ZSTD_decompressStream(dctx.get(), &out, &in);
    if (ZSTD_isError(rc) || out.pos == out.size) return std::nullopt;
  }
  plain.resize(out.pos);
  return plain;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  // One mutation in eight goes to the compressed bytes themselves, for the decoder's sake.
  if (seed % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  auto plain = decompress(data, size);
  if (!plain) return LLVMFuzzerMutate(data, size, maxSize);
  size_t n = plain->size();
  plain->resize(std::max<size_t>(n * 2, 1024));
  n = LLVMFuzzerMutate(plain->data(), n, plain->size());
  std::vector<uint8_t> out(ZSTD_compressBound(n));
  size_t m = ZSTD_compress(out.data(), out.size(), plain->data(), n, 1);
  if (ZSTD_isError(m) || m > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::copy(out.begin(), out.begin() + static_cast<long>(m), data);
  return m;
}
