// Inputs for the applier's tests: deterministic file contents, patches made by the real
// bsdiff tool, and hand-made BSDIFF40 patches with blocks compressed by libbz2.
#pragma once

#include <bzlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quelta::delta::testing {

inline std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Data with structure, as game files have: random runs, small-alphabet runs, text, zeros.
inline std::string gameLikeBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out;
  while (out.size() < n) {
    size_t run = 64 + rng() % 8192;
    switch (rng() % 4) {
      case 0:
        for (size_t i = 0; i < run; ++i) out.push_back(static_cast<char>(rng()));
        break;
      case 1:
        for (size_t i = 0; i < run; ++i) out.push_back(static_cast<char>(rng() % 8));
        break;
      case 2:
        while (run-- > 0) out.push_back("the quick lumo quelta "[rng() % 22]);
        break;
      default:
        out.append(run, '\0');
    }
  }
  out.resize(n);
  return out;
}

// A later version of data: ranges inserted, removed and replaced, bytes changed here and there.
inline std::string edited(std::string data, uint64_t seed) {
  std::mt19937_64 rng(seed);
  size_t edits = 4 + data.size() / 16384;
  for (size_t e = 0; e < edits && !data.empty(); ++e) {
    size_t at = rng() % data.size();
    switch (rng() % 4) {
      case 0:
        data.insert(at, gameLikeBytes(1 + rng() % 4096, rng()));
        break;
      case 1:
        data.erase(at, 1 + rng() % 4096);
        break;
      case 2: {
        std::string fresh = randomBytes(1 + rng() % 2048, rng());
        data.replace(at, fresh.size(), fresh);
        break;
      }
      default:
        for (size_t i = at; i < std::min(data.size(), at + 8192); i += 1 + rng() % 256) {
          data[i] = static_cast<char>(data[i] + 1 + static_cast<char>(rng() % 32));
        }
    }
  }
  return data;
}

// Runs the real bsdiff tool on the two contents and returns the patch it writes.
inline std::string bsdiff(const std::string& oldData, const std::string& newData) {
  quelta::testing::TempDir dir;
  std::string oldPath = dir.write("old", oldData), newPath = dir.write("new", newData);
  std::string cmd = "bsdiff '" + oldPath + "' '" + newPath + "' '" + dir.file("patch") + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "bsdiff failed: " << cmd;
  return dir.read("patch");
}

inline std::string bzip2(const std::string& data) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto outLen = static_cast<unsigned>(out.size());
  int rc = BZ2_bzBuffToBuffCompress(out.data(), &outLen, const_cast<char*>(data.data()),
                                    static_cast<unsigned>(data.size()), 9, 0, 0);
  if (rc != BZ_OK) ADD_FAILURE() << "bzip2 compression failed: " << rc;
  out.resize(outLen);
  return out;
}

// bsdiff's number form: 8 bytes of little-endian magnitude, the sign in the top bit.
inline std::string number(int64_t v, bool negativeZero = false) {
  uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(magnitude >> (8 * i));
  if (v < 0 || negativeZero) out[7] = static_cast<char>(out[7] | 0x80);
  return out;
}

using Triple = std::array<int64_t, 3>;

inline std::string controlData(const std::vector<Triple>& triples) {
  std::string out;
  for (const auto& t : triples) out += number(t[0]) + number(t[1]) + number(t[2]);
  return out;
}

inline std::string header(int64_t controlLength, int64_t diffLength, int64_t newSize) {
  return "BSDIFF40" + number(controlLength) + number(diffLength) + number(newSize);
}

// A patch from blocks already compressed (or deliberately not).
inline std::string assemble(const std::string& control, const std::string& diff, const std::string& extra,
                            int64_t newSize) {
  return header(static_cast<int64_t>(control.size()), static_cast<int64_t>(diff.size()), newSize) + control + diff +
         extra;
}

// A patch whose blocks are the given plain contents, each compressed as bsdiff does.
inline std::string handMade(const std::vector<Triple>& triples, const std::string& diff, const std::string& extra,
                            int64_t newSize) {
  return assemble(bzip2(controlData(triples)), bzip2(diff), bzip2(extra), newSize);
}

// Where the blocks of a patch start and end.
struct Layout {
  size_t controlEnd = 0;
  size_t diffEnd = 0;
  size_t size = 0;
};

inline Layout layoutOf(const std::string& patch) {
  auto field = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(patch[at + i]);
    return static_cast<size_t>(v);
  };
  size_t controlEnd = 32 + field(8);
  return {controlEnd, controlEnd + field(16), patch.size()};
}

// The new size a patch's header states.
inline int64_t statedNewSize(const std::string& patch) {
  uint64_t raw = 0;
  for (int i = 7; i >= 0; --i) raw = raw << 8 | static_cast<unsigned char>(patch[24 + i]);
  auto magnitude = static_cast<int64_t>(raw & ~(uint64_t{1} << 63));
  return raw >> 63 ? -magnitude : magnitude;
}

}  // namespace quelta::delta::testing
