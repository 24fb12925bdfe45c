// One keyring call on a thread of its own, given up after a limit. Private to the package.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::keyring::detail {

// What a call gives: a password, or none (nothing found, or nothing to give).
using Answer = Result<std::optional<std::string>>;

// Runs call on a new thread with a cancellable it must honour. Returns its answer, or, when
// limit passes or ctx ends first, cancels it and returns ErrUnavailable (limit) or ctx's
// error; the call then ends on its own and its answer is wiped and dropped.
Answer runLimited(const Context& ctx, Clock::duration limit, std::function<Answer(GCancellable*)> call);

// Zeroes the characters of s, then empties it.
void wipe(std::string& s);

}  // namespace quelta::keyring::detail
