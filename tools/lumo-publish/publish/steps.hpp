// The steps of a publish run, each on its own: scanning a folder, storing files by digest,
// running bsdiff, writing the archive and its parts, and putting the new tree in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/parallel.hpp"

namespace quelta::publish::detail {

struct SourceFile {
  std::string path;  // manifest path, forward slashes
  std::string full;  // on disk
  bool executable = false;
};

// Every regular file below folder, sorted by path in byte order. Paths that a manifest
// cannot carry, paths that differ only in letter case, links and special files are errors.
Result<std::vector<SourceFile>> scanFolder(const std::string& folder);

struct Stored {
  std::string sha256;
  int64_t size = 0;
};

// Copies a file into storeDir as storeDir/<sha256>, hashing it on the way.
Result<Stored> storeFile(const std::string& full, const std::string& storeDir);
Result<std::string> hashFile(const std::string& full);

// Runs the bsdiff tool: a BSDIFF40 patch from oldFile to newFile, written to patch.
Error runBsdiff(const std::string& tool, const std::string& oldFile, const std::string& newFile,
                const std::string& patch);

// What bsdiff holds in memory for a delta between files of these sizes: its suffix array and
// rank array of the old file, both files, and its output buffers (measured with Debian's
// bsdiff: under 9 times the old file plus 1.3 times the new one; rounded up here).
int64_t deltaMemory(int64_t oldSize, int64_t newSize);

// A quarter of the physical memory.
int64_t defaultMemoryBudget();

// Runs the tasks as runTasks does, but admits them in order only while the costs of those
// running add up to at most budget; a task that needs more than the budget runs alone.
Error runWithinBudget(const Context& ctx, const std::vector<int64_t>& costs, int64_t budget, int limit,
                      const Task& task);

struct ArchiveInput {
  std::string path;  // name in the archive
  std::string file;  // content on disk
  bool executable = false;
};

struct Written {
  std::string file;  // where it is
  std::string sha256;
  int64_t size = 0;
};

// Writes the chunk index of the stored file with this digest as dir/<sha256>.idx, and its
// block list as dir/<sha256>.blk; the result names the index.
Result<Written> writeChunkIndex(const std::string& file, const std::string& sha256, const std::string& dir,
                                const Context& ctx);

// A GNU tar of the inputs in their order, with fixed times and owners, compressed with zstd
// at the given level, written to a new file in dir.
Result<Written> writeArchive(const std::vector<ArchiveInput>& inputs, const std::string& dir, int level,
                             const Context& ctx);

// Cuts the file into count consecutive parts of equal size (the last one shorter), named
// stem + ".part-00000" and so on in dir.
Result<std::vector<Written>> cutParts(const std::string& file, int64_t size, int count, const std::string& dir,
                                      const std::string& stem);

// Puts staging where out was (out need not exist); the old tree is removed afterwards.
Error replaceTree(const std::string& staging, const std::string& out);

// Whether text is well-formed UTF-8 (JSON cannot carry anything else).
bool validUtf8(std::string_view text);

}  // namespace quelta::publish::detail
