// lumo-devserver: serves a published tree and the game service's JSON endpoints on loopback,
// over HTTP and HTTPS, until SIGINT or SIGTERM.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "core/files.hpp"
#include "core/text.hpp"
#include "devserver/server.hpp"

using namespace quelta;

namespace {

// "TEXT[,TIMES]": the fault's own text and how many requests it affects.
std::pair<std::string, int> splitTimes(const std::string& arg) {
  // Only a positive number after the last comma counts as TIMES; otherwise the whole argument,
  // comma included, comes back with 0, which Fault takes as every request. "/a,3" gives {"/a", 3},
  // while "/a,b" and "/a,0" are returned whole with 0.
  size_t comma = arg.rfind(',');
  if (comma != std::string::npos)
    if (auto n = parseInt(arg.substr(comma + 1)); n && *n > 0) return {arg.substr(0, comma), static_cast<int>(*n)};
  return {arg, 0};
}

// "PATH=VALUE" split at the last '='.
std::optional<std::pair<std::string, std::string>> splitPath(const std::string& arg) {
  // Splitting at the last '=' lets the path itself contain one: "/a=b=5" gives "/a=b" and "5". The
  // value may be empty, so callers have to check it.
  size_t eq = arg.rfind('=');
  // The npos test also rules out an empty argument, so it must stay ahead of the read of arg[0].
  if (eq == std::string::npos || eq == 0 || arg[0] != '/') return std::nullopt;
  return std::pair{arg.substr(0, eq), arg.substr(eq + 1)};
}

// Peels the argument from its right end: splitTimes takes TIMES, splitPath the path, and '@'
// divides seconds from bytes. "/x=1.5@1000,2" becomes path "/x" with a 1500 ms pause after 1000
// bytes, for two requests. Without '@', bytes keeps its default of -1, half of the body.
Result<devserver::Fault> parseStall(const std::string& arg) {
  auto [text, times] = splitTimes(arg);
  auto parts = splitPath(text);
  if (!parts) return Unexpected(errorf("--stall {}: want PATH=SECONDS[@BYTES][,TIMES]", arg));
  devserver::Fault f{.kind = devserver::Fault::Kind::Stall, .path = parts->first, .times = times};
  std::string value = parts->second;
  if (size_t at = value.find('@'); at != std::string::npos) {
    auto bytes = parseInt(value.substr(at + 1));
    if (!bytes || *bytes < 0) return Unexpected(errorf("--stall {}: bad byte count", arg));
    f.bytes = *bytes;
    value = value.substr(0, at);
  }
  char* end = nullptr;
  double seconds = std::strtod(value.c_str(), &end);
  // strtod leaves end at the first character it could not use, so anything but the terminator
  // there means trailing text, as in "2s". The empty value needs its own test: strtod returns 0
  // for it with end on the terminator, which would pass as a pause of zero.
  if (value.empty() || *end != '\0' || seconds < 0) return Unexpected(errorf("--stall {}: bad seconds", arg));
  f.pause = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  return f;
}

Result<devserver::Fault> parseDrop(const std::string& arg) {
  auto [text, times] = splitTimes(arg);
  auto parts = splitPath(text);
  // A malformed path and a malformed number both leave bytes empty, so the one check below reports
  // either, and parts is set wherever it is read after that check. Zero is accepted: the
  // connection then closes before any of the body is sent.
  auto bytes = parts ? parseInt(parts->second) : std::nullopt;
  if (!bytes || *bytes < 0) return Unexpected(errorf("--drop {}: want PATH=BYTES[,TIMES]", arg));
  return devserver::Fault{.kind = devserver::Fault::Kind::Drop, .path = parts->first, .bytes = *bytes, .times = times};
}

Result<devserver::Fault> parseMissing(const std::string& arg) {
  auto [text, times] = splitTimes(arg);
  // The status is optional, so the whole text is the path until splitPath finds a value.
  // "/x=503,2" answers 503 to two requests and "/x" keeps Fault's default of 404. A path
  // containing '=' needs its status spelled out, since "/a=b" is read as status "b" and refused.
  devserver::Fault f{.kind = devserver::Fault::Kind::Missing, .path = text, .times = times};
  if (auto parts = splitPath(text)) {
    auto status = parseInt(parts->second);
    if (!status || *status < 400 || *status > 599) return Unexpected(errorf("--missing {}: want PATH[=STATUS][,TIMES]", arg));
    f.path = parts->first;
    f.status = static_cast<int>(*status);
  }
  // Covers the form without a status, and text such as "x=503", which splitPath turns down for its
  // missing slash and which therefore arrives here as a path.
  if (f.path.empty() || f.path[0] != '/') return Unexpected(errorf("--missing {}: the path must begin with /", arg));
  return f;
}

// "PATH=STATUS[:FILE][,TIMES]": FILE's bytes (or no body) with any status from 200 to 599.
Result<devserver::Fault> parseAnswer(const std::string& arg) {
  auto [text, times] = splitTimes(arg);
  auto usage = [&] { return Unexpected(errorf("--answer {}: want PATH=STATUS[:FILE][,TIMES]", arg)); };
  // Unlike splitPath, this takes the first '=', so FILE may contain one but the path may not.
  size_t eq = text.find('=');
  if (eq == std::string::npos || text.empty() || text[0] != '/') return usage();
  std::string value = text.substr(eq + 1);
  size_t colon = value.find(':');
  // Without a colon, substr(0, npos) yields the whole value, so this line reads both "503" and
  // "503:down.json".
  auto status = parseInt(value.substr(0, colon));
  if (!status || *status < 100 || *status > 599) return usage();
  devserver::Fault f{.kind = devserver::Fault::Kind::Answer, .path = text.substr(0, eq),
                     .status = static_cast<int>(*status), .times = times};
  if (colon != std::string::npos) {
    // FILE is read once, while the options are processed, so later edits to it do not reach the
    // responses. The limit passed is 64 MiB.
    auto body = files::readFile(value.substr(colon + 1), 64 << 20);
    if (!body) return Unexpected(wrapf(body.error(), "--answer {}", arg));
    f.body = std::move(*body);
  }
  return f;
}

Result<devserver::Fault> parseOversize(const std::string& arg) {
  auto [text, times] = splitTimes(arg);
  auto parts = splitPath(text);
  auto bytes = parts ? parseInt(parts->second) : std::nullopt;
  // Zero is refused here, unlike in parseDrop: a document cannot be grown to no bytes.
  if (!bytes || *bytes <= 0) return Unexpected(errorf("--oversize {}: want PATH=BYTES[,TIMES]", arg));
  return devserver::Fault{.kind = devserver::Fault::Kind::Oversize, .path = parts->first, .bytes = *bytes, .times = times};
}

Result<devserver::Fault> parseBadJson(const std::string& arg) {
  // No value is split off, so a '=' stays part of the path.
  auto [path, times] = splitTimes(arg);
  if (path.empty() || path[0] != '/') return Unexpected(errorf("--bad-json {}: want PATH[,TIMES]", arg));
  return devserver::Fault{.kind = devserver::Fault::Kind::BadJson, .path = path, .times = times};
}

Result<std::string> readDocument(const std::string& path) {
  // An option that was not given yields an empty document rather than an error; Options takes
  // empty as the choice of its built-in one.
  if (path.empty()) return std::string();
  return files::readFile(path, 1 << 20);
}

int fail(const Error& err) {
  std::cerr << "lumo-devserver: " << err.text() << "\n";
  return 1;
}

}  // namespace

// Parses and checks the options, loads documents into opts, blocks the stop signals, starts the
// server, publishes its addresses and then only waits. The exit status is 0 after a stop or a help
// request, 2 for a bad command line and 1 for the other failures handled here.
int main(int argc, char** argv) {
  CLI::App cli{"Serves a published tree and the game service's endpoints on loopback."};
  devserver::Options opts;
  std::string portFile, tlsPortFile, certOut, accountsFile, newsFile, statusFile, configFile;
  // Kept as raw text during parsing and turned into faults afterwards. Their options must not get
  // ',' as a list delimiter, because the comma introduces TIMES.
  std::vector<std::string> stalls, drops, missing, answers, oversize, badJson;
  // -1 means the option was not given, which keeps "--online 0" usable as a real count.
  int64_t online = -1;
  double eventDelay = 0;
  bool down = false, noTls = false, quiet = false;

  cli.add_option("--root", opts.root, "published tree (from lumo-publish), served below /launcher/");
  cli.add_option("--host", opts.host, "loopback address to listen on")->capture_default_str();
  cli.add_option("--port", opts.port, "HTTP port; 0 picks a free one")->capture_default_str()->check(CLI::Range(0, 65535));
  // The range leaves out -1, the value Options uses for no HTTPS, so --no-tls is the way to ask
  // for that.
  cli.add_option("--tls-port", opts.tlsPort, "HTTPS port; 0 picks a free one")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  cli.add_flag("--no-tls", noTls, "serve HTTP only");
  cli.add_option("--port-file", portFile, "write the HTTP port to this file once listening");
  cli.add_option("--tls-port-file", tlsPortFile, "write the HTTPS port to this file once listening");
  cli.add_option("--cert", opts.certFile, "HTTPS certificate (PEM); default: a self-signed one");
  cli.add_option("--key", opts.keyFile, "key of --cert (PEM)");
  cli.add_option("--cert-out", certOut, "write the HTTPS certificate (PEM) here, e.g. for QUELTA_CA_BUNDLE");
  cli.add_option("--accounts", accountsFile, "demo accounts (JSON list of username, password, authId, storeTicket, code)");
  cli.add_option("--news", newsFile, "news document to serve");
  cli.add_option("--status", statusFile, "server status document to serve");
  cli.add_option("--online", online, "players online in the built-in status document");
  cli.add_flag("--down", down, "the built-in status document says the server is down");
  cli.add_option("--client-config", configFile, "client configuration document to serve");
  cli.add_option("--sign-with", opts.signingKeys, "folder of release.key and timestamp.key that sign the tree's release and timestamp here")
      ->capture_default_str();
  bool noSign = false;
  cli.add_flag("--no-sign", noSign, "serve the tree's own release.json and timestamp.json as they are");
  cli.add_option("--launcher", opts.launcherFile, "launcher build offered by the self-update document");
  cli.add_option("--launcher-version", opts.launcherVersion, "version named by the self-update document")->capture_default_str();
  cli.add_option("--launcher-sha256", opts.launcherSha256, "digest the self-update document names instead of the build's own");
  cli.add_option("--launcher-channel", opts.launcherChannels, "serve the self-update document of this channel only (repeatable; others answer 404)");
  cli.add_option("--stall", stalls, "PATH=SECONDS[@BYTES][,TIMES]: pause the body mid-way (default: at half)");
  cli.add_option("--drop", drops, "PATH=BYTES[,TIMES]: close the connection after BYTES of the body");
  cli.add_option("--missing", missing, "PATH[=STATUS][,TIMES]: answer 404 (or STATUS); PATH may end in *");
  cli.add_option("--event-delay", eventDelay, "answer migration events this many seconds late")
      ->check(CLI::NonNegativeNumber);
  cli.add_option("--answer", answers, "PATH=STATUS[:FILE][,TIMES]: answer STATUS (100-599) with FILE's bytes or no body");
  cli.add_option("--oversize", oversize, "PATH=BYTES[,TIMES]: grow the path's own document to BYTES, filler before its keys");
  cli.add_option("--bad-json", badJson, "PATH[,TIMES]: cut the path's own document in half");
  cli.add_option("--ban-hwid", opts.bannedHWIDs, "HWID: refuse every sign-in from that machine (hardware_banned)");
  cli.add_option("--sign-in-limit", opts.signInLimit,
                 "N: beyond N failed sign-ins for one user name within 60 s, answer 429");
  cli.add_option("--rate", opts.bytesPerSecond, "send every body at most this many bytes per second");
  cli.add_flag("--ignore-range", opts.ignoreRanges, "send the tree's files whole (200) whatever Range is asked for");
  cli.add_flag("--quiet", quiet, "print only the addresses and reported events");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help. exit() prints the matching text and returns 0 for help; its
    // various error codes are folded into 2.
    return cli.exit(e) == 0 ? 0 : 2;
  }
  if (noTls) opts.tlsPort = -1;
  // signingKeys starts out as the development keys, so it has to be emptied explicitly;
  // loadSigningKeys then loads nothing and signedDocument leaves both names to the tree. This also
  // overrides --sign-with.
  if (noSign) opts.signingKeys.clear();
  // The option is in seconds and may be fractional: 0.25 becomes 250 ms.
  opts.eventDelay = std::chrono::milliseconds(static_cast<int64_t>(eventDelay * 1000));

  auto usage = [](const Error& err) {
    std::cerr << "lumo-devserver: " << err.text() << "\n";
    return 2;
  };
  if (!opts.root.empty())
    if (auto info = files::stat(opts.root); !info || !info->isDir)
      return usage(errorf("--root {}: no such folder", opts.root));
  // Pairs each option's texts with its parser, which works because the parsers share one
  // signature; a new one must keep it. Faults end up grouped in the order of this table, not in
  // the order of the command line across options.
  for (const auto& [specs, parse] : {std::pair{&stalls, &parseStall}, {&drops, &parseDrop}, {&missing, &parseMissing},
                                  {&answers, &parseAnswer}, {&oversize, &parseOversize}, {&badJson, &parseBadJson}}) {
    for (const auto& arg : *specs) {
      auto f = parse(arg);
      if (!f) return usage(f.error());
      opts.faults.push_back(*f);
    }
  }
  if (!accountsFile.empty()) {
    auto accounts = devserver::loadAccounts(accountsFile);
    if (!accounts) return fail(accounts.error());
    opts.accounts = std::move(*accounts);
  }
  // Each file's text goes straight into the Options field it is paired with.
  for (auto [doc, path] : {std::pair{&opts.news, &newsFile}, {&opts.status, &statusFile}, {&opts.clientConfig, &configFile}}) {
    auto text = readDocument(*path);
    if (!text) return fail(text.error());
    *doc = std::move(*text);
  }
  // A non-empty --status document wins over --down and --online. With none of the three, status
  // stays empty and the server uses its own.
  if (opts.status.empty() && (down || online >= 0)) {
    // Doubled braces print as single ones: --down with --online 5 gives {"up":false,"online":5},
    // and --online 0 alone gives {"up":true,"online":0}.
    opts.status = fmt::format(R"({{"up":{}{}}})", down ? "false" : "true",
                              online >= 0 ? fmt::format(R"(,"online":{})", online) : "");
  }
  if (!quiet) {
    opts.onLog = [](std::string_view line) {
      std::cout << line << std::endl;
    };
  } else {
    // Drops the lines that begin with "http". The addresses still appear because main prints them
    // itself, not through onLog.
    opts.onLog = [](std::string_view line) {
      if (!line.starts_with("http")) std::cout << line << std::endl;
    };
  }

  // Signals are taken by sigwait below, so every server thread must start with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A new thread inherits its creator's mask, so this must come before Server::start. A thread
  // with these signals unblocked could take SIGTERM with its default action and end the process
  // before stop() runs. A signal that arrives before sigwait stays pending until then.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // opts is moved from here on; what follows asks the server instead, whose ports are the real
  // ones even when 0 was requested.
  auto server = devserver::Server::start(std::move(opts));
  if (!server) return fail(server.error());
  auto& s = **server;

  // These files only tell the process that started the server where to reach it and what to
  // trust; they need not outlive a power cut, so nothing is flushed.
  constexpr auto sync = files::Sync::Later;
  // Written ahead of the port files, so a process that waits for a port file to appear finds the
  // certificate already there. Without HTTPS tlsPort() is -1 and nothing is written, even if a
  // name was given.
  if (!certOut.empty() && s.tlsPort() > 0)
    if (auto err = files::writeAtomic(certOut, s.certificatePem(), ".cert-*.tmp", sync)) return fail(err);
  if (!portFile.empty())
    if (auto err = files::writeAtomic(portFile, fmt::format("{}\n", s.port()), ".port-*.tmp", sync)) return fail(err);
  if (!tlsPortFile.empty() && s.tlsPort() > 0)
    if (auto err = files::writeAtomic(tlsPortFile, fmt::format("{}\n", s.tlsPort()), ".port-*.tmp", sync)) return fail(err);
  std::cout << "lumo-devserver: listening on " << s.url() << std::endl;
  if (s.tlsPort() > 0) std::cout << "lumo-devserver: listening on " << s.tlsUrl() << std::endl;

  int sig = 0;
  // Blocks the main thread until one of the two signals is pending and stores its number in sig.
  // No signal handler is involved, so the code below may print and join threads like any other.
  sigwait(&stopSignals, &sig);
  std::cout << "lumo-devserver: " << (sig == SIGINT ? "interrupted" : "terminated") << ", stopping" << std::endl;
  s.stop();
  return 0;
}
