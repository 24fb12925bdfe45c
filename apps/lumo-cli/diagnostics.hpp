// The diagnostics commands of lumo-cli.
//
//   logs [--follow]                    where the logs and crash reports are, then the end of
//                                      the current log; --follow keeps printing new lines
//                                      (also across a rotation) until Ctrl-C
//   diagnostics [--out FILE] [--json]  writes the diagnostics archive (default: a dated name
//                                      in the current folder); nothing is uploaded
#pragma once

#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "core/context.hpp"

namespace lumo_cli {

struct LogsOptions {
  bool follow = false;
  int lines = 20;
};
int runLogs(const quelta::Context& ctx, const LogsOptions& o, std::FILE* out);

struct DiagnosticsOptions {
  std::string out;
  bool json = false;
};
int runDiagnostics(const quelta::app::App& a, const DiagnosticsOptions& o, std::FILE* out);

}  // namespace lumo_cli
