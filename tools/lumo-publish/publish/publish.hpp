// Turns game folders into a static tree that any web server or CDN can serve:
//
//   manifest.json                          the manifest, URLs below baseUrl
//   files/<sha256>                         every file's content, stored once by digest
//   deltas/<from-sha256>-<sha256>.bsdiff   BSDIFF40 patches from older versions
//   archive/<sha256>.tar.zst               the first-install archive (zstd-compressed tar)
//   archive/<sha256>.part-00000 ...        the same archive cut into consecutive parts
//   chunks/<sha256>.idx                    the chunk index of every large file (chunk/chunk.hpp)
//   chunks/<sha256>.blk                    its block list
//   root-N.json                            the roots of the signing keys (kept from the old tree)
//   release.json                           signed by the release keys: what the tree offers
//   timestamp.json                         signed by the timestamp keys: which release is current
//   manifest-<version>.json                the next version's manifest, when one is announced
//
// Published as the next version (Options::next), a version joins the current tree instead of
// replacing it: its files, chunk indexes and deltas from the current version go beside the
// current ones, its manifest under its own name, and the current manifest names it (with its
// digest, so the signature over the current manifest vouches for it too). Publishing it as the
// current version later finds the same files and deltas in place and reuses them.
//
// The release and timestamp documents are written last, so a launcher never sees a timestamp
// for files that are not in place yet. Without keys the tree is unsigned, and every launcher
// refuses it.
//
// The same input gives the same tree byte for byte. The tree is built in a new folder beside
// the output and only then put in its place, so a failure leaves the output as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::publish {

// A path that a manifest cannot carry (manifest::ValidPath refuses it, or it is not UTF-8).
extern const Error ErrInvalidPath;
// Two files whose paths differ only in letter case: one file on Windows.
extern const Error ErrPathClash;
// Something in a game folder that is neither a folder nor a regular file (links included).
extern const Error ErrUnsupportedFile;
// The output exists and is not a tree this tool wrote (no manifest.json), so it is not replaced.
extern const Error ErrNotATree;
// Options that do not fit together or are out of range (a previous folder that does not exist,
// an output inside the game folder included).
extern const Error ErrBadOption;

inline constexpr std::string_view DefaultClient = "Client.exe";

// An earlier version of the game, whose files get deltas to the new version.
struct Previous {
  std::string folder;
  int64_t version = 0;  // 0: not stated; otherwise it must be older than the new version
};

// An optional pack made from a folder of its own.
struct PackSource {
  std::string id;
  std::string folder;
  std::string name;  // empty: the id
  std::string description;
  std::string version;
};

// The keys that sign a tree (files written by Keygen) and what else the release covers.
struct Signing {
  std::vector<std::string> releaseKeys;
  std::vector<std::string> timestampKeys;
  std::chrono::seconds expires{std::chrono::hours(24 * 7)};
  // Further documents put into the tree and covered by the release (self-update documents
  // "launcher-CHANNEL.json", the client configuration "client-config.json"), by file name.
  std::vector<std::string> documents;
};

struct Options {
  std::string out;
  // Absolute http or https address under which the tree will be served.
  std::string baseUrl;
  int64_t version = 0;
  std::string game;
  std::vector<Previous> previous;
  std::vector<PackSource> packs;
  // Parts of the archive; 0: the archive as one download only.
  int parts = 4;
  bool archive = true;
  std::string wineDllOverrides;
  // The client executable the launcher checks, a path in the game folder; empty: DefaultClient.
  std::string client;
  int zstdLevel = 19;
  std::string bsdiff = "/usr/bin/bsdiff";
  // Files larger than this get no delta (bsdiff needs about 17 times the old file in memory).
  int64_t deltaMaxSize = 64 << 20;
  // Files of at least this size get a chunk index, so a client fetches only the chunks its
  // copy lacks; 0 or less: none.
  int64_t chunkMinSize = 16 << 20;
  // Parallel hashing and copying, and the most bsdiff runs at once; 0: one per processor
  // (at most 8 for hashing and copying).
  int jobs = 0;
  // The memory the bsdiff runs at once may need together (bytes); 0: a quarter of the
  // physical memory. A delta that needs more runs alone.
  int64_t memoryBudget = 0;
  // Adds the version to the tree at out as the one to come after its current version (which
  // must be older), instead of replacing the tree; no archive is written for it.
  bool next = false;
  // When the next version is meant to be released ("YYYY-MM-DDTHH:MM:SSZ"); "": not stated.
  std::string releaseAt;
  Context ctx;
  // Receives a line per step; absent: silent.
  std::function<void(std::string_view)> onNote;
  Signing signing;
};

struct Summary {
  int files = 0;         // base files
  int packFiles = 0;
  int64_t bytes = 0;     // of the base files
  int deltas = 0;        // written
  int deltasSkipped = 0; // not smaller than the whole file
  int chunkIndexes = 0;  // files with a chunk index
  int64_t archiveSize = 0;
  int archiveParts = 0;
  // Things the tree was published with that the publisher may want to fix.
  std::vector<std::string> warnings;
};

Result<Summary> Publish(const Options& options);

// The name of the next version's manifest in the tree: "manifest-<version>.json".
std::string nextManifestName(int64_t version);

// Signs the tree in folder staging: release.json over its manifest.json and the signing's
// documents (copied in), then timestamp.json, with versions one above those of the published
// tree at previous (which may be missing); the roots of previous are carried over.
Error SignTree(const std::string& staging, const std::string& previous, const Signing& signing);
// Re-signs only the timestamp of a published tree (version one up, a new expiry), in place
// and atomically: for a job that keeps a live tree's timestamp fresh.
Error Timestamp(const std::string& tree, const std::vector<std::string>& keys, std::chrono::seconds expires);
// A new private key file for a role (mode 0600) and FILE.pub with its public key in hex.
Result<std::string> Keygen(const std::string& out);

// The next root: the current one (empty: none, this is root 1) with keys added ("ROLE=FILE",
// FILE a private key or a .pub file) and removed ("ROLE=KEYID"), thresholds set
// ("ROLE=N"), signed by the key files given (a threshold of the old and of the new root keys).
struct RootChange {
  std::string current;
  std::vector<std::string> add, remove, thresholds, sign;
};
Result<std::string> NextRoot(const RootChange& change);
// "4G", "512M", "64K" (powers of 1024, an optional trailing "B" or "iB") or a plain number of
// bytes; nullopt for anything else, zero and negatives included.
std::optional<int64_t> parseSize(std::string_view text);
// "7d", "12h", "30m", "45s" or a plain number of seconds.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

}  // namespace quelta::publish
