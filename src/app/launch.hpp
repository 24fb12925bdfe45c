// What the launch of a game client (launch.cpp) is made of: its refusals, its command line,
// the checked executable and the started process.
//
// App::Launch starts GameDir/ClientExe (or "Client.exe") without waiting for it. Fails with "game
// client not found: ..." when it cannot be examined, with guardClient's error, with the
// Wine sentence for a Windows program without Wine, with ErrClientModified when the name
// no longer names the checked file, or with the start error; nothing is left running or
// open then. A checked client runs from the checked descriptor itself, so the file started
// is the file hashed whatever its name names by then. A Windows ("MZ") client runs through
// Wine, which opens it by name: the check is held until Wine has that file mapped (at most
// wineMapLimit), and a change of the name meanwhile, or another file mapped by that name,
// is ErrClientModified. Any other client is made executable and run directly. Standard
// input is /dev/null; output goes to "game-debug.log" of the game folder (appended) when
// QUELTA_DEBUG is set, else nowhere. Only App::Play calls it.
//
// App::Heartbeat is the heartbeat of the client just launched (heartbeat.hpp), with what it reports taken
// now: BeatURL, the API client, token, auth id, pid, the launcher version, the game version
// of the last manifest and the measured digest; the store ticket is never sent. None when
// BeatURL or the token is empty, and none, with the note "heartbeat: refusing to send the
// session token to non-HTTPS endpoint ...", when BeatURL is not https. Play calls it
// under launchMu.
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
