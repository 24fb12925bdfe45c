// Small helpers shared by the update run, the archive bootstrap and the maintenance operations.
#pragma once

#include <string>
#include <string_view>

#include "app/app.hpp"

namespace quelta::app {

inline void report(const Progress& progress, const UpdateState& s) {
  if (progress) progress(s);
}

inline UpdateState message(std::string text, Phase phase = Phase::None) {
  return UpdateState{.Phase = phase, .Message = std::move(text)};
}

// A path relative to the game folder with backslashes turned into forward slashes.
inline std::string slashed(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace quelta::app
