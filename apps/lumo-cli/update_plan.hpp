// `lumo-cli update --dry-run`: what the next update would download, shown without changing
// anything. One line per file (its size, "delta" or "whole", its path), the files whose
// permissions would be set, and a summary; with --json one result object.
#pragma once

#include <cstdio>

#include "app/app.hpp"

namespace lumo_cli {

// Plans the update on a and prints the plan to out; the exit status.
int showUpdatePlan(const quelta::Context& ctx, quelta::app::App& a, bool json, std::FILE* out);

}  // namespace lumo_cli
