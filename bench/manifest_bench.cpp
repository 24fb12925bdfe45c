// The manifest package against peer tools, all from a warm page cache, alternated:
//   Diff over a folder whose cache entries are all valid  vs  find -printf '%s %T@'
//   Parse of a large manifest                               vs  python3 json.load
//   HashFile of a large file                                vs  openssl dgst -sha256
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/bench.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "manifest/cache.hpp"
#include "manifest/manifest.hpp"

namespace {

using namespace quelta;

// Marked noreturn and ending in std::exit, so callers can use a result right after the check that
// guards it, with no else branch.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// mkdtemp replaces the six X characters in place, which is why it gets the string's own buffer:
// afterwards tmpl holds the name of the folder it created.
std::string makeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quelta-bench-manifest-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp failed");
  return tmpl;
}

// Multiplies full by the scale, drops the fraction and never goes below least, so a small scale
// still leaves work to time. At scale 0.01, scaled(100000, 2000) computes 1000 and returns 2000.
int64_t scaled(int64_t full, int64_t least) {
  return std::max<int64_t>(least, static_cast<int64_t>(static_cast<double>(full) * bench::scale()));
}

std::string quoteShell(const std::string& s) { return "'" + s + "'"; }

// Hashes the decimal text of i, so the same number gives the same well-formed digest on every run.
std::string fakeDigest(int64_t i) { return sha256Hex(std::to_string(i)); }

// Puts 1000 files in each folder: entry 12345 becomes data/d012/file012345.bin. makeTree relies on
// this grouping when it creates folders.
std::string entryPath(int64_t i) { return fmt::format("data/d{:03}/file{:06}.bin", i / 1000, i); }

// A manifest document of n entries, a tenth of them with two deltas each.
std::string makeDocument(int64_t n) {
  std::string doc = "{\n  \"version\": 4137,\n  \"files\": [\n";
  for (int64_t i = 0; i < n; ++i) {
    std::string sha = fakeDigest(i);
    // The size's product and remainder come before the sum, so sizes stay within 1000 to 900999:
    // entry 30000 gives 1110000 % 900000 + 1000 = 211000.
    fmt::format_to(std::back_inserter(doc),
                   "    {{\n      \"path\": \"{}\",\n      \"sha256\": \"{}\",\n      \"size\": {},\n"
                   "      \"url\": \"https://cdn.quelta.invalid/files/{}\"",
                   entryPath(i), sha, 1000 + i * 37 % 900000, sha);
    if (i % 10 == 0) {
      doc += ",\n      \"deltas\": [\n";
      for (int d = 0; d < 2; ++d) {
        // The seed is always larger than i, so a delta never starts from its own entry's digest
        // input; entry 10 uses 71 and 72.
        std::string from = fakeDigest(i * 7 + d + 1);
        fmt::format_to(std::back_inserter(doc),
                       "        {{\n          \"from\": \"{}\",\n          \"url\": "
                       "\"https://cdn.quelta.invalid/deltas/{}-{}\",\n          \"size\": {}\n        }}{}\n",
                       from, from, sha, 100 + i % 5000, d == 0 ? "," : "");
      }
      doc += "      ]";
    }
    // Closes the entry with or without deltas, as neither branch ends its last line. The final
    // entry gets no comma, which JSON would reject.
    doc += i + 1 < n ? "\n    },\n" : "\n    }\n";
  }
  doc += "  ]\n}\n";
  return doc;
}

// n small files under dir and the entries that describe them; the cache vouches for all.
std::vector<manifest::Entry> makeTree(const std::string& dir, int64_t n) {
  std::vector<manifest::Entry> entries;
  entries.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    manifest::Entry e;
    e.Path = entryPath(i);
    std::string full = files::joinManifestPath(dir, e.Path);
    // The first file of each folder creates it for the next 999. This step must match the divisor
    // in entryPath, or files would be written to folders not yet made.
    if (i % 1000 == 0) {
      if (auto err = files::mkdirAll(files::parentDir(full))) fail(err.text());
    }
    std::string content = fmt::format("content of file {}\n", i);
    if (auto err = files::writeAtomic(full, content, ".bench-*.tmp", files::Sync::Now)) fail(err.text());
    // Digest and size come from the bytes just written, so the entry matches the file without
    // reading it back.
    e.SHA256 = sha256Hex(content);
    e.Size = static_cast<int64_t>(content.size());
    e.URL = "https://cdn.quelta.invalid/files/" + e.SHA256;
    entries.push_back(std::move(e));
  }
  return entries;
}

void benchDiff(const std::string& root) {
  const int64_t n = scaled(100000, 2000);
  const std::string game = files::join(root, "game");
  manifest::Manifest m;
  m.Files = makeTree(game, n);
  manifest::Cache cache;
  // Noted only once the whole tree is written; nothing changes the files afterwards, so the same
  // cache serves every run.
  cache.Note(game, m.Files);

  auto ours = [&] {
    int64_t reports = 0;
    auto needed = m.Diff(game, &cache, [&](int64_t, int64_t) { ++reports; });
    if (!needed) fail(needed.error().text());
    // An empty result alone could also come from a Diff that looked at nothing, so at least one
    // progress report is required too.
    if (!needed->empty() || reports == 0) fail("diff found changes in an unchanged folder");
  };
  const std::string peer = "find " + quoteShell(game) + " -type f -printf '%s %T@\\n' >/dev/null";
  // One untimed run of each side first, so neither pays for cold caches in the comparison.
  ours();
  bench::shell(peer);
  bench::compare(fmt::format("manifest Diff of {} cached entries vs find -printf", n), bench::goalFor(0.4, 0.8), ours,
                 [&] { bench::shell(peer); });
}

void benchParse(const std::string& root) {
  const int64_t n = scaled(100000, 2000);
  const std::string path = files::join(root, "manifest.json");
  const std::string doc = makeDocument(n);
  if (auto err = files::writeAtomic(path, doc, ".bench-*.tmp", files::Sync::Now)) fail(err.text());

  // Reads the file anew on each run, because the python3 peer also opens and reads it within its
  // time.
  auto ours = [&] {
    auto text = files::readFile(path);
    if (!text) fail(text.error().text());
    auto m = manifest::Parse(*text);
    if (!m) fail(m.error().text());
    if (static_cast<int64_t>(m->Files.size()) != n) fail("parse lost entries");
  };
  const std::string peer =
      "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + quoteShell(path);
  ours();
  bench::shell(peer);
  bench::compare(fmt::format("manifest Parse of {} entries ({} MiB) vs python3 json.load", n, doc.size() >> 20),
                 0.2, ours, [&] { bench::shell(peer); });
}

void benchHashFile(const std::string& root) {
  const int64_t size = scaled(int64_t{1} << 30, int64_t{8} << 20);
  const std::string path = files::join(root, "data.bin");
  bench::writePseudoRandom(path, size);

  // Kept outside the lambda to outlast a run: the first call finds it empty and stores its digest,
  // and later calls must match it.
  std::string expected;
  auto ours = [&] {
    auto digest = manifest::HashFile(path);
    if (!digest) fail(digest.error().text());
    if (!expected.empty() && *digest != expected) fail("digest changed between runs");
    expected = *digest;
  };
  const std::string peer = "openssl dgst -sha256 " + quoteShell(path) + " >/dev/null";
  bench::shell(peer);  // warm the page cache for both sides
  ours();
  bench::compare(fmt::format("manifest HashFile of a {} MiB file vs openssl dgst", size >> 20), 1.0, ours,
                 [&] { bench::shell(peer); });
  // Removed here instead of waiting for main's cleanup, as the file reaches 1 GiB at full scale.
  ignoreError(files::remove(path), "a leftover in the benchmark folder does not change the timing");
}

}  // namespace

int main() {
  const std::string root = makeTempDir();
  benchDiff(root);
  benchParse(root);
  benchHashFile(root);
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, so a failed cleanup
  // does not turn finished measurements into a failed run.
  std::filesystem::remove_all(root, ec);
  return 0;
}
