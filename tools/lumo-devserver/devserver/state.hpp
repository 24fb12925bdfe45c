// The server's state and request handling, shared by the files that serve its concerns:
//   server.cpp     lifecycle (listeners, threads, stop), fault switches, the dispatch of requests
//   endpoints.cpp  the service's JSON endpoints (sign-in, heartbeat, events) and self-update
//   tree.cpp       the published tree and the files it serves
// Internal to the devserver library.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "devserver/body.hpp"
#include "devserver/certificate.hpp"
#include "devserver/server.hpp"
#include "trust/trust.hpp"

namespace quelta::devserver {

inline const std::string JsonType = "application/json";
inline const std::string BinaryType = "application/octet-stream";

struct Server::State {
  Options opts;
  Identity identity;
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<httplib::SSLServer> https;
  std::thread httpThread, httpsThread;
  int port = -1;
  int tlsPort = -1;
  std::string launcherSha;
  std::optional<trust::KeyPair> releaseKey, timestampKey;

  Context stopCtx;
  CancelFunc cancelStop;
  std::once_flag stopOnce;

  struct ActiveFault {
    Fault fault;
    int left;  // -1: every request
  };
  mutable std::mutex mu;
  std::vector<ActiveFault> faults;
  int64_t bytesPerSecond = 0;
  bool ignoreRanges = false;
  std::map<std::string, std::pair<int, std::string>, std::less<>> answers;
  std::vector<Event> events;
  std::map<std::string, int, std::less<>> counts;
  std::map<std::string, std::vector<std::string>, std::less<>> ranges;  // path -> Range of each request
  std::map<std::string, std::string> sessions;  // token -> user name
  std::map<std::string, std::vector<Clock::time_point>> failedSignIns;  // user name -> recent failures

  // ---- lifecycle, faults and dispatch (server.cpp) ----
  std::string baseUrl(bool tls) const;
  void log(std::string_view line) const;
  // Counts the request, notes its Range header, and takes the fault that applies to it, if any.
  std::optional<Fault> admit(const httplib::Request& req, int64_t& rate);
  void send(httplib::Response& res, int status, const std::string& type, Body body, const Plan& plan);
  void sendJson(httplib::Response& res, int status, std::string body, const Plan& plan);
  void handle(const httplib::Request& req, httplib::Response& res, bool tls);
  void route(const httplib::Request& req, httplib::Response& res, bool tls, const Plan& plan);
  static void notFound(httplib::Response& res);
  void configure(httplib::Server& server, bool tls);
  Result<int> bind(httplib::Server& server, int wanted);
  static std::thread run(httplib::Server& server);

  // ---- the service's endpoints (endpoints.cpp) ----
  void record(Event e);
  // The web base and the shop are on HTTPS when it is served, as on the live service.
  std::string clientConfig() const;
  // True when the user name has had more than the allowed failures within the window.
  bool overSignInLimit(const std::string& username);
  void noteFailedSignIn(const std::string& username);
  void signIn(const httplib::Request& req, httplib::Response& res, const Plan& plan);
  // Answers 200 for a session this server issued and 401 for any other token (or none).
  void beat(const httplib::Request& req, httplib::Response& res, const Plan& plan);
  void event(const httplib::Request& req, httplib::Response& res);
  std::string recorded() const;
  // "/launcher/launcher-<channel>.json" and the build it names; false for any other path.
  bool selfUpdate(const httplib::Request& req, httplib::Response& res, bool tls, const Plan& plan);
  bool servesChannel(std::string_view channel) const;
  std::string selfUpdateDocument(bool tls) const;

  // ---- signed documents (signed.cpp) ----
  Error loadSigningKeys();
  // release.json and timestamp.json when the server signs them itself; false for other names.
  bool signedDocument(std::string_view rel, httplib::Response& res, const Plan& plan);
  Result<std::string> releaseDocument() const;
  // The manifest's version (0: none stated) and its listing in the release, worked out once
  // per manifest text: a large game's manifest takes far longer to parse and hash than to
  // read and compare, and every timestamp request asks for them.
  struct ManifestFacts {
    int64_t version = 0;
    trust::Covered covered;
  };
  ManifestFacts manifestFacts(std::string_view text) const;
  mutable std::mutex factsMu;
  mutable std::string lastManifestText;
  mutable std::optional<ManifestFacts> lastManifest;

  // ---- the published tree (tree.cpp) ----
  bool rangesIgnored() const {
    std::lock_guard lock(mu);
    return ignoreRanges;
  }
  void treeFile(const httplib::Request& req, httplib::Response& res, std::string_view rel, const Plan& plan);
  // A Range request gets 206 and the asked part (the library cuts the body and writes
  // Content-Range when the status is left to it).
  void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& full,
                 const std::string& type, const Plan& plan);
};

}  // namespace quelta::devserver
