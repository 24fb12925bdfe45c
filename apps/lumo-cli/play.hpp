// `lumo-cli play`: the window's play flow from a terminal. The update run first (shown as
// `update` shows it; with noUpdate only the manifest is fetched, so the launch can check the
// client against it), then per account: reserve, sign in (30 s), launch. It stays until every
// client it started has exited. A client is never stopped by it: Ctrl-C while one runs only
// says so, a second Ctrl-C leaves at once.
//
// Exit status: one account: the client's (128 + N for signal N), 1 when it did not start;
// several: 0 when every client started and exited 0, else 1.
#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/context.hpp"
#include "progress_view.hpp"

namespace lumo_cli {

struct Credentials {
  std::string account;
  std::string password;  // empty in plain-launch mode
};

struct PlayOptions {
  bool noUpdate = false;
  bool json = false;  // update reports, then one JSON object per client event
  ViewMode view = ViewMode::Lines;
};

int runPlay(const quelta::Context& ctx, quelta::app::App& a, const std::vector<Credentials>& players,
            const PlayOptions& options);

}  // namespace lumo_cli
