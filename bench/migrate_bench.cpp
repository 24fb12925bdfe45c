// Moving an old install's game files to another file system: 2 GiB in 2,000 files copied,
// verified and given their modes and times by moveInto, against `mv SRC DST && sync -f DST`
// (the same durability, no check of what was written), and the peak memory of such a move.
//
// The second file system is a loop-mounted ext4 image, else a tmpfs; both need root, and the
// benchmark reports nothing without one. Each run moves a fresh set of hard links to the same
// files, so both sides read the same (cached) data and write all of it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/migrate/migrate.hpp"
#include "bench/bench.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int fileCount = 2000;
constexpr int folderCount = 20;

void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

bool quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file system of its own mounted on dir for the life of the object.
class SecondFileSystem {
 public:
  SecondFileSystem(const std::string& dir, int64_t bytes, const std::string& image) : dir_(dir), image_(image) {
    fs::create_directories(dir);
    if (quiet(fmt::format("truncate -s {} '{}' && mkfs.ext4 -q -F '{}' && mount -o loop '{}' '{}'", bytes, image, image,
                          image, dir))) {
      kind_ = "ext4 on a loop device";
    } else if (quiet(fmt::format("mount -t tmpfs -o size={} tmpfs '{}'", bytes, dir))) {
      kind_ = "tmpfs";
    }
  }
  ~SecondFileSystem() {
    if (!kind_.empty()) quiet(fmt::format("umount '{}'", dir_));
    fs::remove(image_);
  }
  SecondFileSystem(const SecondFileSystem&) = delete;
  SecondFileSystem& operator=(const SecondFileSystem&) = delete;
  // Empty when nothing could be mounted.
  const std::string& kind() const { return kind_; }

 private:
  std::string dir_, image_, kind_;
};

// fileCount files in folderCount folders below dir, total bytes in all, of sizes from a
// quarter to twice the mean.
void writeTree(const std::string& dir, int64_t total) {
  constexpr double shares[] = {0.25, 0.5, 1.0, 1.25, 2.0};
  int64_t mean = total / fileCount;
  for (int i = 0; i < fileCount; ++i) {
    std::string folder = fmt::format("{}/d{:02}", dir, i % folderCount);
    fs::create_directories(folder);
    auto size = static_cast<int64_t>(static_cast<double>(mean) * shares[i % 5]);
    quelta::bench::writePseudoRandom(fmt::format("{}/f{:04}.bin", folder, i), std::max<int64_t>(size, 64 << 10));
  }
}

int moveChild(const std::string& source, const std::string& target) {
  if (auto err = quelta::app::moveInto(source, target, {"data"})) fail(err.text());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--move") return moveChild(argv[2], argv[3]);
  int64_t total = std::max<int64_t>(64 * MiB, static_cast<int64_t>(2048.0 * MiB * quelta::bench::scale()));
  std::string root = quelta::bench::makeTempDir("migrate");
  std::string pristine = root + "/pristine", old = root + "/old", mnt = root + "/mnt", game = mnt + "/Game";
  int64_t room = total + total / 4 + 256 * MiB;
  std::string kind;
  {
    SecondFileSystem other(mnt, room, root + "/fs.img");
    kind = other.kind();
    if (kind.empty()) {
      std::fprintf(stderr, "bench: migrate needs root to mount a second file system; nothing measured\n");
      fs::remove_all(root);
      return 0;
    }
    writeTree(pristine, total);
    auto fresh = [&] {
      quelta::bench::shell(fmt::format("rm -rf '{}' '{}' && mkdir -p '{}' '{}' && cp -al '{}' '{}/data' && sync", old,
                                       game, old, game, pristine, old));
    };
    std::string what = fmt::format("migrate: move {} MiB in {} files to another file system ({})", total / MiB,
                                   fileCount, kind);
    fresh();
    double peak = quelta::bench::peakMiBOfSelf({"--move", old, game});
    quelta::bench::report({what + ", peak memory", peak, 64, 1.0, "MiB"});
    quelta::bench::compare(
        what + " vs mv && sync -f", 1.3, [&] { moveChild(old, game); },
        [&] { quelta::bench::shell(fmt::format("mv '{}/data' '{}/data' && sync -f '{}'", old, game, game)); }, fresh);
    quelta::bench::shell(fmt::format("rm -rf '{}'", game));
  }
  fs::remove_all(root);
  return 0;
}
