// What the launch of a game client (launch.cpp) is made of: its refusals, its command line,
// the checked executable and the started process.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/clients.hpp"
#include "core/error.hpp"
#include "core/files.hpp"

namespace quelta::app {

// Errors other packages compare against.
extern const Error ErrClientRunning;
extern const Error ErrAlreadyPlaying;
extern const Error ErrClientModified;

// A started game client: its process id and the wait for its end, whose error is none for
// exit code 0, "exit status N" otherwise, "signal: killed" and the like for a signal
// (platform::exitStatusOf recovers the number). Wait is called from one thread at a time.
struct StartedProcess {
  int PID = 0;
  WaitFunc Wait;
};

// The client executable held open against writers, and its measured digest. fd is not open
// when the launch is unguarded (no expected digest).
struct GuardedClient {
  files::Fd fd;
  std::string sha;
};

// Opens an existing file for reading while denying writers; "open PATH: reason" on failure,
// "open PATH: text file busy" while another program has it open for writing.
Result<files::Fd> openExclusive(const std::string& path);

// The client's command line in normal mode: "-osk_server", server, ["-p", port when port >
// 0], "-osk_token", token, "-osk_store", StoreURLWithTicket(storeURL, storeTicket) (present
// also when empty). The auth id is not passed.
std::vector<std::string> LaunchArgs(const std::string& token, int64_t authID, const std::string& storeTicket,
                                    const std::string& server, int port, const std::string& storeURL);
// Plain mode: "-i", server, ["-p", port when port > 0].
std::vector<std::string> PlainLaunchArgs(const std::string& server, int port);

// The hosts the store ticket may be sent to, from the build settings, in lower case.
const std::set<std::string>& trustedStoreHosts();
// store with the query parameter "t" set to ticket, when the ticket is not empty and store is
// an https URL without user information on a host of trusted (compared in lower case) with
// no port or port 443; store unchanged otherwise.
std::string StoreURLWithTicket(const std::string& store, const std::string& ticket,
                               const std::set<std::string>& trusted);
std::string StoreURLWithTicket(const std::string& store, const std::string& ticket);

}  // namespace quelta::app
