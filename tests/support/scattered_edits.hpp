// Edits spread over a file, as a game patch makes them in a large pack: inserts, deletes and
// overwrites in turn at random places, each about total / count bytes long.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace quelta::testing {

inline std::string randomContent(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t word = rng();
    for (int k = 0; k < 8; ++k) out[i + static_cast<size_t>(k)] = static_cast<char>(word >> (8 * k));
  }
  for (size_t i = n - n % 8; i < n; ++i) out[i] = static_cast<char>(rng());
  return out;
}

inline std::string scatteredEdits(std::string content, int count, size_t total, unsigned seed) {
  std::mt19937_64 rng(seed);
  const size_t each = std::max<size_t>(total / static_cast<size_t>(count), 1);
  for (int k = 0; k < count && content.size() > each; ++k) {
    size_t at = rng() % (content.size() - each);
    switch (k % 3) {
      case 0:
        content.insert(at, randomContent(each, static_cast<unsigned>(rng())));
        break;
      case 1:
        content.erase(at, each);
        break;
      default:
        content.replace(at, each, randomContent(each, static_cast<unsigned>(rng())));
        break;
    }
  }
  return content;
}

}  // namespace quelta::testing
