// The commands that show what the game service says: the configuration in force, the news
// and the server status. Text from the service reaches the terminal with its control
// characters escaped, and addresses with their passwords hidden.
#pragma once

#include <cstdio>

#include "app/startup.hpp"
#include "core/context.hpp"

namespace lumo_cli {

// Exit 0: a failed remote configuration is shown, not a failure.
int showConfig(const quelta::app::Started& started, bool json, std::FILE* out);
// Exit 0 with the news card's lines (or the feed as JSON), 1 with the error on standard error.
int showNews(const quelta::Context& ctx, const quelta::app::App& a, bool json, std::FILE* out);
// Exit 0 with the server state (or it as JSON), 1 with the error on standard error.
int showStatus(const quelta::Context& ctx, const quelta::app::App& a, bool json, std::FILE* out);

// Prints the error's text, escaped, on standard error (as every command ends) and returns 1.
int fail(const quelta::Error& err);

}  // namespace lumo_cli
