// The closing part of every command's --help: the environment variables it reads, the files
// it reads and writes, its exit statuses and one example.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace lumo_cli {

// The words of the help screens that CLI11 writes itself, in the user's language: the usage
// line, the options' heading and the help flag. Before any option or subcommand is added.
void labelInUsersLanguage(CLI::App& cli);

// Sets the footer of the program and of every subcommand (and their own subcommands) that
// cli holds when called.
void describeCommands(CLI::App& cli);

// The usage error for a failed parse of cli: a word that is no command names the nearest
// command when one is a typo away (unknown command "updte"; did you mean "update"?).
std::string usageError(const CLI::App& cli, const CLI::ParseError& error);

}  // namespace lumo_cli
