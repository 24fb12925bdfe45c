// A started child as /proc shows it, for tests that look at a process from outside.
//
//   EXPECT_THAT(keptDescriptors(pid), UnorderedElementsAre("0", "1", "2"));
//   EXPECT_EQ(statusField(pid, "SigBlk"), "0000000000000000");
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace quelta::testing {

// The descriptors the child has open now, by number.
std::set<std::string> openDescriptors(pid_t pid);

// The descriptors a started child keeps: a program opens and closes files of its own (sleep its
// locale files) as it starts, so only a descriptor still open after up to 5 s counts.
std::set<std::string> keptDescriptors(pid_t pid);

// The value of a line of /proc/<pid>/status such as "SigBlk:\t0000000000000000"; "" when absent.
std::string statusField(pid_t pid, const std::string& field);

// A writer's open of path in another process, which does not wait for a read lease to break:
// 0 when it opened, else the errno it got (EWOULDBLOCK while a lease keeps writers out).
int nonBlockingWriterOpen(const std::string& path);

}  // namespace quelta::testing
