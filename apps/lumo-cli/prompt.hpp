// Questions asked on the controlling terminal (/dev/tty), never on standard input or output,
// so that a secret typed there stays out of pipes and logs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace lumo_cli {

// The process has no controlling terminal to ask on.
extern const quelta::Error ErrNoTerminal;

// Writes the question to the terminal and reads one line (at most 4096 bytes, line end
// removed). With echo false, what is typed is not shown, and the terminal's settings are put
// back on every way out: an answer, end of input, an error, or ctx ending (Ctrl-C), which
// returns ctx's error at once. ErrNoTerminal when the process has no controlling terminal.
quelta::Result<std::string> askTerminal(const quelta::Context& ctx, const std::string& question,
                                        bool echo);

// The first line of standard input, line end ("\n" or "\r\n") removed; an error when it is
// longer than maxBytes.
quelta::Result<std::string> firstLineOfStdin(size_t maxBytes);
// The first count lines of standard input, each with its line end removed; lines missing at the
// end of input are empty. An error when one is longer than maxBytes.
quelta::Result<std::vector<std::string>> linesOfStdin(size_t count, size_t maxBytes);

}  // namespace lumo_cli
