// The BSDIFF40 applier against Debian's bspatch: two versions of a ~50 MB game-like file,
// one patch made by bsdiff, each side reading the old file and the patch and writing the new
// file.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench/bench.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "delta/delta.hpp"

namespace fs = std::filesystem;

namespace {

// Builds an old and a new file from one seeded generator, has bsdiff make the patch, and applies
// it both in process and with bspatch. Each side's first result is checked against the digest of
// the new version before the timed comparison starts. Both sides share the same input files but
// write separate outputs, and any failed step of the in-process path ends the program.
constexpr int64_t KiB = 1 << 10;
constexpr int64_t MiB = 1 << 20;

void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// Game-like content: runs of incompressible bytes, small-alphabet tables, text and zeros.
std::string oldVersion(int64_t size, std::mt19937_64& rng) {
  static constexpr std::string_view words[] = {"sword ", "shield ", "quest ", "lumo ", "quelta ", "npc_", "0.25 "};
  std::string out;
  out.reserve(static_cast<size_t>(size));
  while (static_cast<int64_t>(out.size()) < size) {
    // A run is 512 to 33,279 bytes long, and its kind is drawn separately.
    size_t run = 512 + rng() % (32 * KiB);
    switch (rng() % 4) {
      case 0:
        for (size_t i = 0; i < run; ++i) out.push_back(static_cast<char>(rng()));
        break;
      case 1:
        for (size_t i = 0; i < run; ++i) out.push_back(static_cast<char>(rng() % 16));
        break;
      case 2:
        while (run > 0) {
          std::string_view w = words[rng() % std::size(words)];
          // The last word is cut to what is left of the run, so the unsigned count reaches exactly
          // zero and cannot wrap.
          out.append(w.substr(0, std::min(run, w.size())));
          run -= std::min(run, w.size());
        }
        break;
      default:
        out.append(run, '\0');
    }
  }
  // The last run may overshoot the requested size; the excess is cut here.
  out.resize(static_cast<size_t>(size));
  return out;
}

// The next version: most regions keep their bytes with words changed here and there (as
// relocated pointers in a rebuilt executable), some gain or swap in new content, some lose a
// piece.
std::string newVersion(const std::string& old, std::mt19937_64& rng) {
  std::string out;
  out.reserve(old.size() + old.size() / 8);
  for (size_t pos = 0; pos < old.size();) {
    // The last region may be shorter than 64 KiB but has at least one byte, so the modulo by the
    // piece's size below never divides by zero.
    size_t region = std::min(old.size() - pos, static_cast<size_t>(64 * KiB));
    std::string piece = old.substr(pos, region);
    pos += region;
    auto fresh = [&](int64_t most) { return oldVersion(static_cast<int64_t>(1 + rng() % most), rng); };
    switch (rng() % 10) {
      case 0:
        // The + 1 lets the insertion point fall after the last byte too.
        piece.insert(rng() % (piece.size() + 1), fresh(16 * KiB));
        break;
      case 1:
        // erase clips the count at the end of the piece, so a cut starting near the end removes
        // less than was drawn.
        piece.erase(rng() % piece.size(), rng() % (4 * KiB));
        break;
      case 2: {
        std::string swapped = fresh(32 * KiB);
        // replace clips only the removed part: 20,000 new bytes at offset 60,000 of a 65,536-byte
        // piece replace 5,536 and leave it 80,000 long.
        piece.replace(rng() % piece.size(), swapped.size(), swapped);
        break;
      }
      default:
        // Changed bytes lie 64 to 575 apart, the first within the initial 256; a short last piece
        // may stay as it was.
        for (size_t i = rng() % 256; i < piece.size(); i += 64 + rng() % 512) {
          // The added 1 to 64 is never a multiple of 256, so the byte at each visited position
          // really changes.
          piece[i] = static_cast<char>(piece[i] + static_cast<char>(1 + rng() % 64));
        }
    }
    out += piece;
  }
  return out;
}

void writeFile(const std::string& path, const std::string& data) {
  if (auto err = quelta::files::writeAtomic(path, data, ".bench-*.tmp", quelta::files::Sync::Now)) fail(err.text());
}

std::string readFile(const std::string& path) {
  auto data = quelta::files::readFile(path);
  if (!data) fail(data.error().text());
  return std::move(*data);
}

// What the patch engine does: the old file and the patch into memory, the rebuilt file
// through a temporary file renamed over the target.
void applyOurs(const std::string& oldPath, const std::string& patchPath, const std::string& target) {
  std::string old = readFile(oldPath);
  std::string patch = readFile(patchPath);
  auto rebuilt = quelta::delta::Apply(old, patch);
  if (!rebuilt) fail(rebuilt.error().text());
  // The temporary file is made in the target's own folder, since a rename cannot cross file
  // systems.
  auto tmp = quelta::files::TempFile::create(quelta::files::parentDir(target), ".patch-*.tmp", 0644);
  if (!tmp) fail(tmp.error().text());
  if (auto err = tmp->write(std::span<const char>(rebuilt->data(), rebuilt->size()))) fail(err.text());
  if (auto err = tmp->commit(target)) fail(err.text());
}

void expectSame(const std::string& path, const std::string& wantDigest) {
  if (quelta::sha256Hex(readFile(path)) != wantDigest) fail(path + " differs from the new version");
}

}  // namespace

int main() {
  int64_t size = std::max<int64_t>(MiB, static_cast<int64_t>(50.0 * MiB * quelta::bench::scale()));
  std::string work = (fs::temp_directory_path() / fmt::format("quelta-delta-bench-{}", ::getpid())).string();
  fs::create_directories(work);
  std::string oldPath = work + "/old.bin", newPath = work + "/new.bin", patchPath = work + "/new.patch";
  std::string ours = work + "/ours.bin", peer = work + "/peer.bin";

  // The fixed seed gives the same two versions for the same size; both draw from this one
  // generator, so the order of the calls matters.
  std::mt19937_64 rng(20240607);
  std::string old = oldVersion(size, rng);
  std::string next = newVersion(old, rng);
  // Taken while the text is still in memory, as both strings are emptied once written.
  std::string wantDigest = quelta::sha256Hex(next);
  writeFile(oldPath, old);
  writeFile(newPath, next);
  old.clear();
  next.clear();

  double made = quelta::bench::seconds(
      [&] { quelta::bench::shell(fmt::format("bsdiff '{}' '{}' '{}'", oldPath, newPath, patchPath)); });
  std::fprintf(stderr, "bench: bsdiff made a %.2f MB patch for %.1f MB in %.1f s\n", fs::file_size(patchPath) / 1e6,
               fs::file_size(newPath) / 1e6, made);

  auto runOurs = [&] { applyOurs(oldPath, patchPath, ours); };
  auto runPeer = [&] { quelta::bench::shell(fmt::format("bspatch '{}' '{}' '{}'", oldPath, peer, patchPath)); };
  runOurs();
  runPeer();
  expectSame(ours, wantDigest);
  expectSame(peer, wantDigest);

  quelta::bench::compare(fmt::format("delta: apply a bsdiff patch between two {} MB versions vs bspatch", size / MiB),
                         0.8, runOurs, runPeer, [&] {
                           fs::remove(ours);
                           fs::remove(peer);
                         });
  fs::remove_all(work);
  return 0;
}
