// lumo-cli self-update: checks the launcher file against the build published for its channel
// and, unless only checking, replaces it. It never starts the launcher.
#pragma once

#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "core/context.hpp"

namespace lumo_cli {

// The launcher file lumo-cli works on: exe when given, else the AppImage lumo-cli runs
// inside, else "lumo-launcher" beside lumo-cli.
std::string launcherFileFor(const std::string& exe);

// Exit 0 with one sentence (or one JSON object: launcher, channel, result, version, sha256)
// for each outcome; 1 with the error on standard error, the launcher file unchanged.
int runSelfUpdate(const quelta::Context& ctx, quelta::app::App& a, bool checkOnly, bool json, std::FILE* out);

}  // namespace lumo_cli
