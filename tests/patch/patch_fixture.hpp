// What the patch tests share: a game folder, a loopback server with the files to install,
// and patches made by the real bsdiff tool.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "http/client.hpp"
#include "manifest/manifest.hpp"
#include "patch/install.hpp"
#include "patch/patch.hpp"
#include "patch/stream.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quelta::patch::testing {

using namespace quelta::testing;
using manifest::Delta;
using manifest::Entry;

inline std::string toUpper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Runs the bsdiff tool on the two contents and returns the patch.
inline std::string bsdiff(const std::string& oldData, const std::string& newData) {
  TempDir dir;
  dir.write("old", oldData);
  dir.write("new", newData);
  std::string cmd =
      "bsdiff '" + dir.file("old") + "' '" + dir.file("new") + "' '" + dir.file("patch") + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "bsdiff failed";
  return dir.read("patch");
}

// Runs the bzip2 tool on data.
inline std::string bzip2(const std::string& data) {
  TempDir dir;
  dir.write("in", data);
  std::string cmd = "bzip2 -c '" + dir.file("in") + "' > '" + dir.file("in.bz2") + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "bzip2 failed";
  return dir.read("in.bz2");
}

// An 8-byte BSDIFF40 number: little-endian magnitude, sign in the top bit.
inline std::string offt(int64_t v) {
  uint64_t raw = v < 0 ? (static_cast<uint64_t>(-v) | uint64_t{1} << 63) : static_cast<uint64_t>(v);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>(raw >> (8 * i));
  return out;
}

// A well-formed BSDIFF40 file around the given (uncompressed) control, diff and extra blocks.
inline std::string craftPatch(const std::string& ctrl, const std::string& diff,
                              const std::string& extra, int64_t newSize) {
  std::string c = bzip2(ctrl), d = bzip2(diff), e = bzip2(extra);
  return "BSDIFF40" + offt(static_cast<int64_t>(c.size())) + offt(static_cast<int64_t>(d.size())) +
         offt(newSize) + c + d + e;
}

class PatchTest : public ::testing::Test {
 protected:
  TestServer server;
  TempDir game;
  std::shared_ptr<http::Client> client = http::newDownloadClient();
  Fetcher fetch{*client, std::chrono::seconds(5)};

  // Serves content as the whole file of path and returns its entry.
  Entry serveFile(const std::string& path, const std::string& content) {
    server.serveBytes("/files/" + path, content);
    return Entry{path,
                 sha256Hex(content),
                 static_cast<int64_t>(content.size()),
                 server.url("/files/" + path),
                 {}};
  }

  Options options(int concurrency = 6) const {
    Options o;
    o.Client = client;
    o.Concurrency = concurrency;
    o.StallTimeout = std::chrono::seconds(5);
    return o;
  }

  size_t wholeRequests(const Entry& e) const { return server.requestCount("/files/" + e.Path); }

  // The partial download of content at the top of the game folder.
  static std::string partialName(const std::string& content) { return ".patch-" + sha256Hex(content) + ".partial"; }

  // Temporary files anywhere in the game folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(game.path())) {
      std::string name = item.path().filename().string();
      if (name.starts_with(".patch-")) found.push_back(name);
    }
    return found;
  }
};

}  // namespace quelta::patch::testing
