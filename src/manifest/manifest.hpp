// The manifest: the published list of every game file with its digest, size and download
// address, the optional first-install archive, optional content packs and compatibility
// hints; its parser, the path rule for files written under the game folder, and the
// comparison of the game folder with it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace quelta::manifest {

class Cache;

// A patch that turns the file version with digest From into the entry's version.
struct Delta {
  std::string From;
  std::string URL;
  int64_t Size = 0;  // zero or less: not stated

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("from", self.From);
    v("url", self.URL);
    v("size", self.Size);
  }
};

// The chunk index of a large file (a document of its own, see chunk/chunk.hpp): where it is,
// and the digest and length it must have. Clients that do not know the key ignore it.
struct ChunkIndexRef {
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
  // The file's block list, read in parts (hints only, so it has no digest here); empty: none.
  std::string Blocks;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("url", self.URL);
    v("sha256", self.SHA256);
    v("size", self.Size);
    v("blocks", self.Blocks, json::omitEmpty);
  }
};

// One game file; Path is relative to the game folder with forward slashes.
struct Entry {
  std::string Path;
  std::string SHA256;
  int64_t Size = 0;  // zero or less: not stated, no size test
  std::string URL;
  std::vector<Delta> Deltas;
  // Octal permission text as published ("0755", "0644"); empty: the platform's default.
  std::string Mode;
  // Set for a file large enough to be fetched by the chunks a local copy lacks.
  std::optional<ChunkIndexRef> Chunks;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("path", self.Path);
    v("sha256", self.SHA256);
    v("size", self.Size);
    v("url", self.URL);
    v("deltas", self.Deltas, json::omitEmpty);
    v("mode", self.Mode, json::omitEmpty);
    v("chunks", self.Chunks, json::omitEmpty);
  }
};

// The permissions a file of entry gets once written: 0755 when its Mode has any execute bit,
// else 0644 (never setuid, setgid, sticky or group and other write). None when Mode is empty
// or not octal text of at most four digits: the installer's default holds and the bits are
// not compared.
std::optional<unsigned> fileMode(const Entry& entry);
// The delta of entry that starts from content with this SHA-256 (hex, any case); none: nullptr.
const Delta* deltaFrom(const Entry& entry, std::string_view digest);
// Whether the permissions on disk already carry the execute bit that fileMode asks for.
bool modeMatches(const Entry& entry, unsigned onDisk);

// What the comparison of the game folder with the manifest found: the entries to install
// and the entries whose content is right but whose execute bit is not.
struct Comparison {
  std::vector<Entry> Install;
  std::vector<Entry> Modes;
};

struct ArchivePart {
  std::string URL;
  std::string SHA256;  // empty: the piece is not checked
  int64_t Size = 0;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("url", self.URL);
    v("sha256", self.SHA256);
    v("size", self.Size);
  }
};

// The whole install as one zstd-compressed tar stream; when Parts is not empty it is
// downloaded in those pieces and URL is ignored.
struct Archive {
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
  std::vector<ArchivePart> Parts;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("url", self.URL, json::omitEmpty);
    v("sha256", self.SHA256, json::omitEmpty);
    v("size", self.Size);
    v("parts", self.Parts, json::omitEmpty);
  }
};

struct Pack {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Version;
  int64_t Size = 0;  // zero or less: the caller sums the entries
  std::vector<Entry> Files;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("id", self.ID);
    v("name", self.Name);
    v("description", self.Description, json::omitEmpty);
    v("version", self.Version, json::omitEmpty);
    v("size", self.Size, json::omitEmpty);
    v("files", self.Files);
  }
};

// Hints for running the client under Wine.
struct Wine {
  std::string DLLOverrides;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("dllOverrides", self.DLLOverrides, json::omitEmpty);
  }
};

// The version published to follow this one, announced so that launchers can fetch its files
// before it is released. Launchers that do not know the key ignore it.
struct NextVersion {
  int64_t Version = 0;
  std::string URL;     // of its manifest
  std::string SHA256;  // of that manifest's bytes, which this (signed) manifest vouches for
  int64_t Size = 0;    // of that manifest
  // When it is meant to become current ("YYYY-MM-DDTHH:MM:SSZ"); "": not stated. Shown only.
  std::string ReleaseAt;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("version", self.Version);
    v("url", self.URL);
    v("sha256", self.SHA256);
    v("size", self.Size);
    v("releaseAt", self.ReleaseAt, json::omitEmpty);
  }
};

// Told the number of entries looked at so far and their total. A count of the comparison
// alone: the run that calls it turns it into its progress report (app::UpdateState).
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;
// Whether the pack with this ID is switched on.
using PackFilter = std::function<bool(std::string_view id)>;

struct Manifest {
  int64_t Version = 0;
  std::optional<manifest::Archive> Archive;
  std::optional<manifest::Wine> Wine;
  std::vector<Entry> Files;
  std::vector<manifest::Pack> Optional;
  std::optional<NextVersion> Next;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("version", self.Version);
    v("archive", self.Archive, json::omitEmpty);
    v("wine", self.Wine, json::omitEmpty);
    v("files", self.Files);
    v("optional", self.Optional, json::omitEmpty);
    v("next", self.Next, json::omitEmpty);
  }

  // A copy whose Files are the base files followed by the files of each pack, in pack order,
  // that enabled accepts. Without a filter, or without packs, Files are the base files.
  Manifest WithPacks(const PackFilter& enabled) const;
  // The first pack whose ID is exactly id; null when there is none.
  const manifest::Pack* Pack(std::string_view id) const;
  // Indented JSON with Files sorted by Path in byte order.
  Result<std::string> Bytes() const;
  // The entries (copies, in manifest order) whose file under gameDir is missing or differs.
  // Trusts and updates cache (which may be null); progress (which may be empty) is told at
  // most once per 150 ms and once at the end. Stops at a failed lookup or read for any
  // reason but the file's absence, and returns that error unchanged.
  Result<std::vector<Entry>> Diff(const std::string& gameDir, Cache* cache, const ProgressFunc& progress) const;
  // Diff that also lists the files to repair only by their permissions (fileMode), under ctx:
  // once ctx ends it stops within a read of every file being hashed and returns ctx's error
  // (no result, no final report).
  Result<Comparison> Compare(const Context& ctx, const std::string& gameDir, Cache* cache,
                             const ProgressFunc& progress) const;
};

// Decodes a manifest document, drops base entries whose path fails ValidPath and drops
// unusable packs. Malformed JSON or a value of the wrong type gives the JSON reader's error.
// Any JSON object decodes: whether it is a manifest at all is Validate's question.
Result<Manifest> Parse(std::string_view document);

// The kind of every error that says a document cannot stand for the game's files.
extern const Error ErrBadManifest;
// Whether a parsed document is a manifest the game folder may be brought in line with: a
// version above zero ("manifest: no version") and at least one base file with a digest and
// an address ("manifest: lists no files"), both of kind ErrBadManifest. An empty list would
// make every game file look unused, so {} or another service document (status, news) never
// passes.
Error Validate(const Manifest& m);
// Parse, then Validate: the document as retrieval accepts it, from the server or a local copy.
Result<Manifest> ParseValid(std::string_view document);
// The bytes ParseValidPadded may read past the document's end (never changed, never used).
inline constexpr size_t ParsePadding = 64;
// ParseValid of a document followed in memory by at least ParsePadding readable bytes (a
// string with that much spare capacity): the document is read where it is, not copied first,
// which for a large game's manifest saves tens of megabytes.
Result<Manifest> ParseValidPadded(std::string_view document);

// Whether path may be written under the game folder: not empty, no backslash, colon or NUL,
// relative, already clean, no "." or ".." element.
bool ValidPath(std::string_view path);

// Files that hold the player's own options; the manifest's copy is only a default that is
// installed when the file is missing (or known to be bad).
extern const std::set<std::string, std::less<>> seedFiles;
// Seed path -> digests of shipped versions known to be bad.
using SeedDigests = std::map<std::string, std::vector<std::string>, std::less<>>;
extern const SeedDigests knownBadSeeds;

// Whether the seed file at fullPath is a version listed as bad for entry.Path that the
// manifest does not ship itself; false when the file cannot be read.
bool badSeed(const std::string& fullPath, const Entry& entry, const SeedDigests& knownBad = knownBadSeeds);

}  // namespace quelta::manifest
