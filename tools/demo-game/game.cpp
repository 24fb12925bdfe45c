/*
 * Builds the files of one demo game version in memory and writes them to a folder. gameFiles walks
 * Layout, names each file from its group's pattern and lets contentAt make the bytes; packFiles
 * does the same with its own table, and the write functions put such lists on disk. No state is
 * kept between runs: the generators are seeded from hashes of file paths, so a path gets the same
 * content again, and version N is made by replaying the changes up to N. A changed constant,
 * pattern or order of draws therefore changes the output.
 */
#include "game.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "core/files.hpp"

namespace quelta::demogame {

namespace {

enum class Kind { Random, Structured, Text };

// A group of files named from a pattern ({} is the index), present from version `since`
// up to version `until` (0: still present).
struct Group {
  const char* pattern;
  int count;
  // Equal bounds fix the size, as for the 600-byte system.cfg; otherwise pickSize draws one
  // between them.
  int64_t minSize;
  int64_t maxSize;
  Kind kind;
  int since = 1;
  int until = 0;
  // Edited in each version after its first, whatever the roll in contentAt says.
  bool changesEveryVersion = false;
};

// clang-format off
const Group Layout[] = {
  {"data/world.pak",                       1, 4 << 20, 4 << 20, Kind::Structured, 1, 0, true},
  {"movie/intro.bik",                      1, 3584 << 10, 3584 << 10, Kind::Random},
  {"d3d9.dll",                             1, 256 << 10, 256 << 10, Kind::Random},
  {"readme.txt",                           1, 2 << 10, 2 << 10, Kind::Text, 1, 0, true},
  {"ressystem/system.cfg",                 1, 600, 600, Kind::Text},
  {"data/maps/map{:03}.dat",              40, 4 << 10, 256 << 10, Kind::Structured},
  {"data/maps/old_map{:02}.dat",           3, 4 << 10, 64 << 10, Kind::Structured, 1, 1},
  {"data/maps/event_map{:02}.dat",         3, 4 << 10, 64 << 10, Kind::Structured, 2},
  {"data/models/mdl{:03}.mdl",            40, 2 << 10, 128 << 10, Kind::Structured},
  {"data/textures/chars/char{:03}.dds",   50, 16 << 10, 512 << 10, Kind::Random},
  {"data/textures/ui/ui_{:03}.dds",       40, 1 << 10, 64 << 10, Kind::Random},
  {"data/textures/world/world{:03}.dds",  30, 32 << 10, 512 << 10, Kind::Random},
  {"sound/sfx/sfx{:03}.wav",              40, 100, 96 << 10, Kind::Random},
  {"sound/bgm/theme{:02}.ogg",             6, 512 << 10, 2 << 20, Kind::Random},
  {"script/quest{:03}.lua",               30, 200, 20 << 10, Kind::Text},
  {"ui/layout{:02}.xml",                  15, 300, 8 << 10, Kind::Text},
  {"locale/en/strings{:02}.txt",           8, 1 << 10, 32 << 10, Kind::Text},
  {"locale/de/strings{:02}.txt",           8, 1 << 10, 32 << 10, Kind::Text},
  {"tiny/flag{:02}.bin",                   6, 1, 15, Kind::Random},
};
// clang-format on

const char* const Words[] = {"lumo",  "quelta", "sword", "shield", "potion", "quest", "dragon", "forest",
                             "mage",  "knight", "gold",  "silver", "castle", "river", "stone",  "shadow",
                             "light", "north",  "south", "guild",  "market", "spell", "arrow",  "village"};

// A splitmix64 generator: one seed gives one sequence. It is passed on by reference, so each draw
// moves the state for the next user, and the order of draws is part of the result.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A value from 0 to n - 1; the test keeps the modulo from dividing by zero.
  int64_t below(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t s_;
};

// 64-bit FNV-1a with the salt mixed into its start value, so one path yields separate numbers:
// salt 0 seeds the first form, v gives the roll for version v, and 1000 + v seeds its change.
uint64_t hashOf(std::string_view text, uint64_t salt = 0) {
  uint64_t h = 0xcbf29ce484222325ULL ^ salt;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// n bytes of content of this kind.
std::string filler(Kind kind, Rng& rng, int64_t n) {
  std::string out;
  out.reserve(static_cast<size_t>(n) + 16);
  switch (kind) {
    case Kind::Random:
      while (static_cast<int64_t>(out.size()) < n) {
        uint64_t v = rng.next();
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
      break;
    case Kind::Structured:
      // 32-byte records of small numbers: compresses to about half, like real game data.
      while (static_cast<int64_t>(out.size()) < n) {
        // Only whole records are in out at this point, so this numbers the next one: at 64 bytes
        // it is 2.
        uint32_t index = static_cast<uint32_t>(out.size() / 32);
        out.append("REC1");
        out.append(reinterpret_cast<const char*>(&index), sizeof index);
        // The tag, the index and these 24 bytes make up 32. The first 12 stay in 0 to 3, the part
        // that compresses; the last 12 take the full byte range.
        for (int i = 0; i < 24; ++i) out.push_back(static_cast<char>(rng.below(i < 12 ? 4 : 256)));
      }
      break;
    case Kind::Text:
      while (static_cast<int64_t>(out.size()) < n) {
        out.append(Words[rng.below(std::size(Words))]);
        out.push_back(rng.below(12) == 0 ? '\n' : ' ');
      }
      break;
  }
  // The loops append whole units and can run past n. 10 random bytes take two draws, 16 bytes, and
  // lose the last 6 here.
  out.resize(static_cast<size_t>(n));
  return out;
}

int64_t pickSize(const Group& g, Rng& rng, bool small) {
  int64_t lo = g.minSize, hi = g.maxSize;
  if (small) {
    // Both bounds shrink by 64 but stay at 1 or more, and hi never falls below lo: 4096 to 262144
    // becomes 64 to 4096, and 1 to 15 becomes 1 to 1.
    lo = std::max<int64_t>(1, lo / 64);
    hi = std::max<int64_t>(lo, hi / 64);
  }
  if (lo == hi) return lo;
  // Picks evenly on a logarithmic scale, so small files are as common as large ones. t is in [0,
  // 1); for 4096 to 262144, t = 0.5 gives about 32768, not the middle of the range.
  double t = static_cast<double>(rng.below(1 << 20)) / (1 << 20);
  return static_cast<int64_t>(std::exp(std::log(static_cast<double>(lo)) +
                                       t * (std::log(static_cast<double>(hi)) - std::log(static_cast<double>(lo)))));
}

// A few small edits in place and sometimes an insertion: what a patch to game data looks like.
void edit(std::string& content, Kind kind, Rng& rng) {
  int64_t size = static_cast<int64_t>(content.size());
  if (size == 0) return;
  int edits = 1 + static_cast<int>(rng.below(4));
  for (int i = 0; i < edits; ++i) {
    int64_t at = rng.below(size);
    // 16 to 255 bytes, cut at the end of the content. The replacement has the same length, so size
    // stays right for the later rounds and for the insertion.
    int64_t n = std::min<int64_t>(16 + rng.below(240), size - at);
    content.replace(static_cast<size_t>(at), static_cast<size_t>(n), filler(kind, rng, n));
  }
  if (rng.below(2) == 0) content.insert(static_cast<size_t>(rng.below(size)), filler(kind, rng, 8 + rng.below(56)));
}

// The file's content at a version: its first form, then each later version's change.
std::string contentAt(const Group& g, const std::string& path, int version, bool small) {
  // The seed leaves the version out, so each version starts from the same first form.
  Rng rng(hashOf(path));
  int64_t size = pickSize(g, rng, small);
  std::string content = filler(g.kind, rng, size);
  // A group's first version has no change, so a file present since version 2 is first changed in
  // version 3. Version 4 repeats the changes of 2 and 3 before its own, which keeps neighbouring
  // versions close.
  for (int v = std::max(2, g.since + 1); v <= version; ++v) {
    // Out of 100: 0 and 1 rewrite the file with a new size, 2 to 14 edit it, and 15 and up leave
    // it as it was.
    uint64_t roll = hashOf(path, static_cast<uint64_t>(v)) % 100;
    Rng change(hashOf(path, 1000 + static_cast<uint64_t>(v)));
    if (roll < 2 && !g.changesEveryVersion) content = filler(g.kind, change, pickSize(g, change, small));
    else if (roll < 15 || g.changesEveryVersion) edit(content, g.kind, change);
  }
  return content;
}

std::string qxd9Ini() {
  return "; QXD9 graphics wrapper options\r\n"
         "[Graphics]\r\nQuality=Balanced\r\nVSync=1\r\nFpsCounter=0\r\n\r\n"
         "[UIScale]\r\nScale=auto\r\n\r\n"
         "[ReShade]\r\nEnabled=0\r\n";
}

// The display mode file: 1920 x 1080, full screen, in the bytes the game keeps it.
std::string optionMco() {
  Rng rng(hashOf("ressystem/Option.mco"));
  std::string data = filler(Kind::Random, rng, 64);
  // Low byte first: 1920 is 0x0780 and is stored as 80 07.
  auto put16 = [&](size_t at, int v) {
    data[at] = static_cast<char>(v & 0xff);
    data[at + 1] = static_cast<char>((v >> 8) & 0xff);
  };
  put16(39, 1920);
  put16(43, 1080);
  data[47] = 1;
  return data;
}

// These do not depend on version or on small, so they are the same in every version of the game.
std::vector<File> seedFiles() {
  Rng sound(hashOf("ressystem/OptionSound.mco"));
  Rng keys(hashOf("ressystem/KeyMapping.mco"));
  return {{"QXD9.ini", qxd9Ini()},
          {"ressystem/Option.mco", optionMco()},
          {"ressystem/OptionSound.mco", filler(Kind::Random, sound, 32)},
          {"ressystem/KeyMapping.mco", filler(Kind::Structured, keys, 512)}};
}

Error writeFile(const std::string& path, std::string_view data, mode_t mode) {
  if (auto err = files::mkdirAll(files::parentDir(path))) return err;
  // An existing file is emptied and rewritten; mode counts only when the file is created, and the
  // umask can narrow it.
  files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return Error::system(errno, "create", path);
  files::FdWriter out(fd.get(), path);
  if (auto err = out.write(std::span<const char>(data.data(), data.size()))) return err;
  // The result of closing is passed on, so an error that shows up only then still fails the write.
  return fd.close();
}

Error requireEmpty(const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return files::mkdirAll(folder);
  // With ec given, a failed query returns false instead of throwing, so a folder that cannot be
  // read is refused too.
  if (!std::filesystem::is_directory(folder, ec) || !std::filesystem::is_empty(folder, ec))
    return errorf("demo game: {} exists and is not an empty folder", folder);
  return {};
}

// Stops at the first failure; files already written stay in the folder.
Error writeAll(const std::string& folder, const std::vector<File>& list) {
  for (const auto& f : list)
    if (auto err = writeFile(files::join(folder, f.path), f.content, 0644)) return err;
  return {};
}

}  // namespace

std::vector<File> gameFiles(const Settings& settings) {
  std::vector<File> out = seedFiles();
  for (const auto& g : Layout) {
    // Both ends count: until = 1 keeps old_map in version 1 and drops it from version 2.
    if (settings.version < g.since || (g.until != 0 && settings.version > g.until)) continue;
    // A fifth of the files, but at least one per group: 40 becomes 8, and 3 becomes 1.
    int count = settings.small ? std::max(1, g.count / 5) : g.count;
    for (int i = 0; i < count; ++i) {
      std::string path = fmt::format(fmt::runtime(g.pattern), i);
      out.push_back({path, contentAt(g, path, settings.version, settings.small)});
    }
  }
  // Seed files and groups come in table order, so the order by path is made here.
  std::sort(out.begin(), out.end(), [](const File& a, const File& b) { return a.path < b.path; });
  return out;
}

std::vector<File> packFiles(const Settings& settings) {
  // clang-format off
  const Group pack[] = {
    {"reshade/ReShade64.dll",                    1, 300 << 10, 300 << 10, Kind::Random},
    {"reshade-shaders/Shaders/effect{:02}.fx",  12, 1 << 10, 24 << 10, Kind::Text},
    {"reshade-shaders/Textures/lut{:02}.png",    6, 8 << 10, 128 << 10, Kind::Random},
  };
  // clang-format on
  std::vector<File> out{{"ReShade.ini", "[GENERAL]\r\nEffectSearchPaths=.\\reshade-shaders\\Shaders\r\n"
                                        "TextureSearchPaths=.\\reshade-shaders\\Textures\r\n"}};
  for (const auto& g : pack) {
    for (int i = 0; i < g.count; ++i) {
      std::string path = fmt::format(fmt::runtime(g.pattern), i);
      // The version is fixed at 1, so the pack is the same for every settings.version. small
      // shrinks these files but does not lower their number.
      out.push_back({path, contentAt(g, path, 1, settings.small)});
    }
  }
  std::sort(out.begin(), out.end(), [](const File& a, const File& b) { return a.path < b.path; });
  return out;
}

Error writeGame(const std::string& folder, const Settings& settings) {
  // Read before the folder is touched, so a wrong client path leaves nothing behind.
  auto client = files::readFile(settings.clientProgram);
  if (!client) return wrapf(client.error(), "demo game: client program");
  // Bytes after the end of an ELF image are ignored when it runs, so each version's client
  // differs while it stays the same program.
  if (settings.version > 1) *client += fmt::format("\n#lumo-demo-client game version {}\n", settings.version);
  if (auto err = requireEmpty(folder)) return err;
  if (auto err = writeAll(folder, gameFiles(settings))) return err;
  // The client is written apart from the list because it needs the executable mode.
  return writeFile(files::join(folder, "Client.exe"), *client, 0755);
}

Error writeLegacy(const std::string& folder, const Settings& settings) {
  // Has to come first: writeGame refuses a folder that is not empty, so the extra files can only
  // be added afterwards.
  if (auto err = writeGame(folder, settings)) return err;
  std::vector<File> old = {
      {"Launcher.exe", "MZ the old launcher"},
      {"LUpdater.exe", "MZ the old launcher's updater"},
      {"screenshots/shot-0001.png", "\x89PNG a screenshot"},
      {"mods/readme.txt", "a folder the game's manifest does not know"},
      {"notes.txt", "the player's own notes"},
  };
  // Records the installed version, as "CVERSION=3" for version 3, unless the game's files already
  // brought these settings.
  if (!files::exists(files::joinManifestPath(folder, "reslauncher/settings.ini")))
    old.push_back({"reslauncher/settings.ini", fmt::format("CVERSION={}\n", settings.version)});
  return writeAll(folder, old);
}

Error writePack(const std::string& folder, const Settings& settings) {
  if (auto err = requireEmpty(folder)) return err;
  return writeAll(folder, packFiles(settings));
}

}  // namespace quelta::demogame
