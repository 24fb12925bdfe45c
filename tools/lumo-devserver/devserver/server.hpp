// A local game service for the demo and the end-to-end tests: a published tree (manifest,
// files, deltas, archive and parts) plus the service's JSON endpoints, on loopback over HTTP
// and HTTPS, with switches that inject faults into responses.
//
//   auto server = devserver::Server::start({.root = tree, .accounts = accounts});
//   // manifest: (*server)->url() + "/launcher/manifest.json"
//   // sign-in:  (*server)->tlsUrl() + "/api/v1/auth/login"
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quelta::devserver {

// Where each endpoint lives (the same paths as the live service).
inline constexpr std::string_view TreePrefix = "/launcher";  // the published tree below it
inline constexpr std::string_view ManifestPath = "/launcher/manifest.json";
inline constexpr std::string_view TimestampPath = "/launcher/timestamp.json";
inline constexpr std::string_view ReleasePath = "/launcher/release.json";
inline constexpr std::string_view NewsPath = "/launcher/news.json";
inline constexpr std::string_view SelfUpdateBasePath = "/launcher";  // + "/launcher-" + channel + ".json"
inline constexpr std::string_view LauncherBuildPath = "/launcher/builds/";
inline constexpr std::string_view SignInPath = "/api/v1/auth/login";
inline constexpr std::string_view ClientConfigPath = "/api/v1/client-config";
inline constexpr std::string_view StatusPath = "/api/v1/status";
inline constexpr std::string_view BeatPath = "/api/v1/ac/beat";
inline constexpr std::string_view EventPath = "/api/v1/launcher/event";
inline constexpr std::string_view RecordedPath = "/_devserver/events";

// keys/development-only of the source tree: public keys for the demo and the tests.
inline constexpr const char* DevelopmentKeys = QUELTA_DEVELOPMENT_KEYS;

// A demo account. An empty code signs in; any other code is the refusal sent back
// ("banned", "maintenance", ...).
struct Account {
  std::string Username;
  std::string Password;
  int64_t AuthID = 0;
  std::string StoreTicket;
  std::string Code;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("username", self.Username);
    v("password", self.Password);
    v("authId", self.AuthID);
    v("storeTicket", self.StoreTicket);
    v("code", self.Code);
  }
};

// Reads a JSON list of accounts (the keys of Account::describe).
Result<std::vector<Account>> loadAccounts(const std::string& path);

// A fault applied to the responses for one path: the request path exactly, or every path
// that begins with the text before a final '*'.
struct Fault {
  enum class Kind {
    Stall,     // send `bytes` of the body (-1: half of it), pause for `pause`, then the rest
    Drop,      // send `bytes` of the body, then close the connection
    Missing,   // answer `status` (404) without a body
    Answer,    // answer `status` with `body` (which may be empty) instead of the path's own
    Oversize,  // the path's own document grown to `bytes` by a filler before its keys, so a
               // reader that stops at a smaller cap holds a cut document
    BadJson,   // the path's own document cut in half
  };
  Kind kind = Kind::Missing;
  std::string path;
  int64_t bytes = -1;
  std::chrono::milliseconds pause{0};
  int status = 404;
  std::string body;
  // How many matching requests it affects; 0: every one.
  int times = 0;
};

inline constexpr std::chrono::seconds SignInWindow{60};
// Bodies sent to the JSON endpoints beyond this size are refused with HTTP 413.
inline constexpr size_t MaxRequestBody = 64 << 10;

// Something a launcher reported: a migration event, a heartbeat or a sign-in.
struct Event {
  std::string kind;    // "event", "beat" or "sign-in"
  std::string method;  // of the request
  std::vector<std::pair<std::string, std::string>> params;  // query parameters, in order
  std::string body;    // heartbeats only; sign-ins record user name, hwid, macid and result
                       // as parameters, never the password
  std::string query;   // migration events only: the query exactly as sent, without "?"
};

struct Options {
  // The published tree served below TreePrefix; empty serves no tree.
  std::string root;
  // A loopback address; anything else is refused.
  std::string host = "127.0.0.1";
  int port = 0;     // 0: a free port
  int tlsPort = 0;  // 0: a free port; -1: no HTTPS
  // PEM files of the HTTPS certificate and key; empty: a self-signed one made at start.
  std::string certFile;
  std::string keyFile;

  std::vector<Account> accounts;
  // Machines (HWID values) whose every sign-in is refused with "hardware_banned".
  std::vector<std::string> bannedHWIDs;
  // More than this many failed sign-ins for one user name within SignInWindow are answered
  // with HTTP 429 and "Retry-After: 60"; 0: no limit.
  int signInLimit = 0;
  // Document bodies; empty: the built-in demo documents.
  std::string news;
  std::string status;
  std::string clientConfig;
  // The launcher build offered by the self-update document of every channel; empty: the
  // document is not found (404).
  std::string launcherFile;
  std::string launcherVersion = "v0.4.38";
  // The "sha256" the document names instead of the build's own digest; empty: its own.
  std::string launcherSha256;
  // The channels whose document is served; empty: every channel.
  std::vector<std::string> launcherChannels;

  // A folder with the keys "release.key" and "timestamp.key" (keys/development-only for the
  // demo and the tests): the server then signs release.json and timestamp.json of the tree
  // itself, over the manifest as it is on disk and the documents it makes (self-update
  // documents, the client configuration, their replacements set with setAnswer). Empty: the
  // tree's own signed documents are served as they are. The default is the development keys.
  std::string signingKeys = DevelopmentKeys;

  std::vector<Fault> faults;
  // Migration events are recorded at once but answered this much later.
  std::chrono::milliseconds eventDelay{0};
  // Every body is sent at most this fast; 0: no limit.
  int64_t bytesPerSecond = 0;
  // Files of the tree are sent whole, with 200, whatever Range a request asks for (a server
  // or proxy that does not support ranges).
  bool ignoreRanges = false;

  // Receives one line per request and per recorded event; absent: silent.
  std::function<void(std::string_view)> onLog;
};

class Server {
 public:
  // Binds both listeners and starts serving on threads of its own.
  static Result<std::unique_ptr<Server>> start(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops listening and ends every response in progress (stalls included); idempotent.
  void stop();

  int port() const;
  int tlsPort() const;                    // -1 without HTTPS
  std::string url() const;                // "http://127.0.0.1:PORT"
  std::string tlsUrl() const;             // "https://127.0.0.1:PORT", "" without HTTPS
  const std::string& certificatePem() const;  // the HTTPS certificate, for a client's CA bundle

  // Fault switches, changeable while serving; they apply to requests that start afterwards.
  void addFault(Fault fault);
  void clearFaults();
  void setRate(int64_t bytesPerSecond);
  void setIgnoreRanges(bool ignore);
  // Replaces the answer of one path (status and body) until cleared; for JSON endpoints.
  void setAnswer(std::string path, int status, std::string body);
  void clearAnswers();

  // What launchers reported, in arrival order.
  std::vector<Event> events() const;
  // How many requests arrived for this path (any method).
  int requests(std::string_view path) const;
  // The Range header of each request for this path, in arrival order ("" for one without).
  std::vector<std::string> ranges(std::string_view path) const;

  struct State;

 private:
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quelta::devserver
