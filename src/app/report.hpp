// Reporting helpers shared by the update run and the archive bootstrap.
#pragma once

#include <string>

#include "app/app.hpp"

namespace quelta::app {

inline void report(const Progress& progress, const UpdateState& s) {
  if (progress) progress(s);
}

inline UpdateState message(std::string text) { return UpdateState{.Message = std::move(text)}; }

}  // namespace quelta::app
