// The closing part of every command's --help: the environment variables it reads, the files
// it reads and writes, its exit statuses and one example.
#pragma once

#include <CLI/CLI.hpp>

namespace lumo_cli {

// Sets the footer of the program and of every subcommand (and their own subcommands) that
// cli holds when called.
void describeCommands(CLI::App& cli);

}  // namespace lumo_cli
