// Helpers of the publish and devserver tests: running programs, reading trees and archives.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelta::testing {

struct Ran {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with these arguments and waits for it.
Ran runProgram(const std::vector<std::string>& argv);

// A program built next to the tests (QUELTA_TEST_BIN_DIR).
std::string builtProgram(const std::string& name);

// Every regular file below root: relative path -> content.
std::map<std::string, std::string> readTree(const std::string& root);

struct TarEntry {
  std::string content;
  long long mtime = -1;
  long long uid = -1;
  long long gid = -1;
};

// n bytes of pseudo-random content from seed: the same seed, the same bytes.
std::string randomBytes(size_t n, uint64_t seed);

// The regular files of a zstd-compressed tar archive, by name.
std::map<std::string, TarEntry> readZstdTar(const std::string& archiveData);

}  // namespace quelta::testing
