// lumo-cli predownload: the setting that pre-loads the next version, and a run that pre-loads it.
#pragma once

#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "core/context.hpp"

namespace lumo_cli {

// "on" and "off" change the setting; "now" pre-loads the announced next version until it is
// all there (or Ctrl-C, after which a later run goes on); "" shows the setting and how far it got.
int runPredownload(const quelta::Context& ctx, quelta::app::App& a, const std::string& mode, bool json, std::FILE* out);
// The same as JSON fields (for `status --json` and `predownload --json`).
quelta::json::Value predownloadJson(const quelta::app::PredownloadStatus& s);

}  // namespace lumo_cli
