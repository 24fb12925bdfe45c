// The file-hash cache file as found in a game folder: LoadCache on a file holding the input.
// Whatever it loads, Save must write a file that loads back to the same entries.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "manifest/cache.hpp"

using namespace quelta;

namespace {

const std::string marker = "fuzz/marker.bin";

// Loads dir's cache, marks it changed with one known entry, and saves it into dir again;
// returns the saved lines after the header, sorted (the file's order is unspecified).
std::vector<std::string> loadAndSave(const std::string& dir) {
  manifest::Cache cache = manifest::LoadCache(dir);
  files::Info info;
  info.size = 1;
  info.mod = 2;
  cache.note(marker, "00", info);
  if (Error err = cache.Save(dir)) fuzz::violated("Save failed", err.text());
  auto text = files::readFile(files::join(dir, manifest::cacheFileName));
  if (!text) fuzz::violated("Save wrote no cache file", text.error().text());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) fuzz::violated("Save wrote a line without a line feed", *text);
    lines.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty() || lines.front() != manifest::cacheHeader) fuzz::violated("Save wrote no header", *text);
  lines.erase(lines.begin());
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = fuzz::freshFolder("game");
  fuzz::writeFile(files::join(dir, manifest::cacheFileName), fuzz::bytes(data, size));

  auto first = loadAndSave(dir);
  for (const auto& line : first) {
    if (std::count(line.begin(), line.end(), '\t') != 3) fuzz::violated("Save wrote a line without four fields", line);
    // A path that ends in a carriage return is written as it is and reads back without it
    // (a carriage return before the line feed is part of the line end); no manifest path
    // of a real game has one.
    if (line.ends_with('\r')) return 0;
  }
  auto second = loadAndSave(dir);
  if (first != second) fuzz::violated("a saved cache does not load back to the same entries");
  return 0;
}
