// Runs a piece of a test as another user: a forked child drops every privilege to uid and
// gid (no supplementary groups) and runs a function whose text result comes back.
//
//   auto got = runAsUser(TestUid, TestGid, [&] { return canWrite(dir) ? "yes" : "no"; });
//   EXPECT_EQ(got, "yes");
//
// The child must not use GoogleTest assertions; it reports through its result. Call it while
// the test program runs no thread of its own that the child could need.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace quelta::testing {

// An unprivileged identity that no account on the machine uses.
inline constexpr uid_t TestUid = 4242;
inline constexpr gid_t TestGid = 4242;

// fn's result, or a text starting with "runAsUser:" when the child could not drop its
// privileges or did not end normally.
std::string runAsUser(uid_t uid, gid_t gid, const std::function<std::string()>& fn);

}  // namespace quelta::testing
