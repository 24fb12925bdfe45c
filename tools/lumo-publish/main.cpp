// lumo-publish: turns versions of a game folder into a static tree for any web server or CDN.
//
//   lumo-publish --out tree --base-url https://cdn.example/launcher --version 2
//                --game game-v2 --previous game-v1@1 --pack reshade=pack-reshade --parts 4
//                --release-key release.key --timestamp-key timestamp.key
//   lumo-publish --out tree --base-url https://cdn.example/launcher --version 3 --game game-v3
//                --next --release-at 2027-02-01T10:00:00Z --release-key release.key ...
//   lumo-publish keygen --role release --out release.key
//   lumo-publish timestamp --tree tree --key timestamp.key --expires 7d
//   lumo-publish root --current root-1.json --add-key release=new.key.pub --remove-key release=ID
//                --sign old-root.key --sign new-root.key --out tree/root-2.json
#include <signal.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "publish/publish.hpp"

using namespace quelta;

namespace {

// "KEY=VALUE" split at the first '='.
std::optional<std::pair<std::string, std::string>> keyValue(const std::string& s) {
  // Only the first '=' splits, so a value may hold more of them: "reshade=a=b" gives "reshade" and
  // "a=b". An empty key such as "=b" is refused, but "reshade=" passes with an empty value, and a
  // caller that needs one must test for it.
  size_t eq = s.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  return std::pair{s.substr(0, eq), s.substr(eq + 1)};
}

// "DIR@VERSION" or "DIR".
publish::Previous parsePrevious(const std::string& s) {
  // The last '@' is tried, and it counts as the separator only when a number above 0 follows;
  // otherwise the whole text is the folder. So "game-v1@1" gives folder game-v1 and version 1,
  // while "game@home" stays one folder name with version 0, which checkOptions takes as no version
  // given.
  size_t at = s.rfind('@');
  if (at != std::string::npos && at > 0)
    if (auto v = parseInt(s.substr(at + 1)); v && *v > 0) return {s.substr(0, at), *v};
  return {s, 0};
}

// Cancels the run on SIGINT or SIGTERM, so that the half-built tree is removed.
class SignalWatcher {
 public:
  // sigtimedwait needs its signals blocked, and a new thread inherits the mask of the one that
  // starts it. The mask is therefore set before thread_ starts, and the watcher must be built
  // before other threads start, or a signal could reach one of them and end the process without
  // cleanup.
  explicit SignalWatcher(CancelFunc cancel) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::jthread([this, cancel = std::move(cancel)](std::stop_token stop) {
      // Waits 100 ms at a time, so the loop notices a stop request soon after the run has ended;
      // the jthread's destructor makes that request and then joins.
      timespec tick{0, 100'000'000};
      while (!stop.stop_requested()) {
        if (sigtimedwait(&signals_, nullptr, &tick) > 0) {
          std::cerr << "lumo-publish: interrupted, removing the unfinished tree\n";
          // This only asks for the end: the run itself notices the ended context, returns an error
          // and removes its staging folder on the way out. The watcher is done after the first
          // signal.
          cancel();
          return;
        }
      }
    });
  }

 private:
  // Declared before thread_, so it is destroyed only after the thread that reads it has been
  // joined.
  sigset_t signals_;
  std::jthread thread_;
};

// Returns -1 when the arguments parsed and the command should go on; anything from 0 up is the
// exit code to end with. CLI11 reports --help through an exception as well, for which exit()
// prints the text and returns 0; real usage errors become 2.
int parseOrExit(CLI::App& cli, int argc, char** argv) {
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e) == 0 ? 0 : 2;
  }
  return -1;
}

// Exit code 2 means that the command line was wrong, as for parse errors; 1 means that the work
// itself failed.
int failed(const Error& err) {
  std::cerr << "lumo-publish: " << err.text() << "\n";
  return is(err, publish::ErrBadOption) ? 2 : 1;
}

int keygen(int argc, char** argv) {
  CLI::App cli{"Makes a new Ed25519 signing key: FILE (private, mode 0600) and FILE.pub (public, hex)."};
  std::string role, out;
  cli.add_option("--role", role, "the role the key is for")->required()->check(CLI::IsMember({"root", "release", "timestamp"}));
  cli.add_option("--out", out, "the private key file to write (never overwritten)")->required();
  if (int rc = parseOrExit(cli, argc, argv); rc >= 0) return rc;
  // The role is checked and shown in the message but not passed to Keygen; a key is tied to a role
  // in a root document, through --add-key ROLE=FILE.
  auto id = publish::Keygen(out);
  if (!id) return failed(id.error());
  std::cout << "lumo-publish: " << role << " key " << *id << " in " << out << " (public key in " << out << ".pub)\n";
  return 0;
}

int timestamp(int argc, char** argv) {
  CLI::App cli{"Re-signs only the timestamp of a published tree, with a new expiry."};
  std::string tree, expires = "7d";
  std::vector<std::string> keys;
  cli.add_option("--tree", tree, "the published tree")->required();
  cli.add_option("--key", keys, "a timestamp key file (repeat for a threshold)")->required();
  cli.add_option("--expires", expires, "how long it holds: 7d, 12h, 30m")->capture_default_str();
  if (int rc = parseOrExit(cli, argc, argv); rc >= 0) return rc;
  // Parsed before the tree is touched, so a bad duration exits with 2 and leaves the published
  // timestamp as it is.
  auto d = publish::parseDuration(expires);
  if (!d) return failed(Error::wrapping("--expires " + expires + ": want a duration such as 7d", publish::ErrBadOption));
  if (Error err = publish::Timestamp(tree, keys, *d)) return failed(err);
  return 0;
}

int root(int argc, char** argv) {
  CLI::App cli{"Makes the next root document (the first one without --current)."};
  publish::RootChange change;
  std::string out;
  cli.add_option("--current", change.current, "the root in force");
  cli.add_option("--add-key", change.add, "ROLE=FILE: a key (private key file or FILE.pub) for root, release or timestamp");
  cli.add_option("--remove-key", change.remove, "ROLE=KEYID: a key the role no longer trusts");
  cli.add_option("--threshold", change.thresholds, "ROLE=N: how many distinct keys of the role must sign");
  cli.add_option("--sign", change.sign, "a root key file that signs (the old root's and the new root's)")->required();
  cli.add_option("--out", out, "where to write it (root-N.json in the published tree)")->required();
  if (int rc = parseOrExit(cli, argc, argv); rc >= 0) return rc;
  auto text = publish::NextRoot(change);
  if (!text) return failed(text.error());
  if (Error err = files::writeAtomic(out, *text, ".root-*.tmp", files::Sync::Now)) return failed(err);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A subcommand is known only by the first argument, and anything else falls through to
  // publishing. Passing argv + 1 puts the subcommand's name where the parser expects the program's
  // name, so parsing starts at the argument after it.
  if (argc > 1) {
    std::string_view command = argv[1];
    if (command == "keygen") return keygen(argc - 1, argv + 1);
    if (command == "timestamp") return timestamp(argc - 1, argv + 1);
    if (command == "root") return root(argc - 1, argv + 1);
  }
  CLI::App cli{"Writes a static tree of game files: manifest, files by digest, deltas, archive and parts."};
  publish::Options opts;
  std::vector<std::string> previous, packs, packNames, packDescriptions, packVersions;
  bool noArchive = false, quiet = false;

  cli.add_option("--out", opts.out, "output folder (replaced as a whole when done)")->required();
  cli.add_option("--base-url", opts.baseUrl, "absolute http(s) address the tree will be served under")->required();
  cli.add_option("--version", opts.version, "game version number (1 or more)")->required();
  cli.add_option("--game", opts.game, "game folder of this version")->required();
  cli.add_option("--previous", previous, "DIR[@VERSION]: an older version's folder; its changed files get deltas");
  cli.add_option("--pack", packs, "ID=DIR: an optional pack from its own folder");
  cli.add_option("--pack-name", packNames, "ID=NAME: display name of a pack (default: its id)");
  cli.add_option("--pack-description", packDescriptions, "ID=TEXT: description of a pack");
  cli.add_option("--pack-version", packVersions, "ID=TEXT: version text of a pack");
  cli.add_option("--parts", opts.parts, "cut the archive into this many parts (0: none)")->capture_default_str();
  cli.add_flag("--no-archive", noArchive, "write no first-install archive");
  cli.add_option("--client", opts.client, "the client executable the launcher checks (default: Client.exe)");
  cli.add_option("--wine-dll-overrides", opts.wineDllOverrides, "DLL overrides for running the client under Wine");
  cli.add_option("--zstd-level", opts.zstdLevel, "zstd level of the archive (1 to 22)")->capture_default_str();
  cli.add_option("--bsdiff", opts.bsdiff, "the bsdiff program")->capture_default_str();
  cli.add_option("--delta-max-size", opts.deltaMaxSize, "no deltas for files larger than this (bytes)")->capture_default_str();
  cli.add_option("--chunk-min-size", opts.chunkMinSize, "files of at least this size (bytes) get a chunk index (0: none)")
      ->capture_default_str();
  cli.add_option("--jobs", opts.jobs, "parallel jobs (0: one per processor; at most 8 for hashing and copying)")->capture_default_str();
  std::string memoryBudget;
  cli.add_option("--memory-budget", memoryBudget,
                 "memory the bsdiff runs at once may use together: 4G, 512M (default: a quarter of the RAM)");
  cli.add_flag("--next", opts.next,
               "add this version to the tree at --out as the next one, announced by the current manifest, "
               "with deltas from the current version");
  cli.add_option("--release-at", opts.releaseAt, "with --next: when it is meant to be released (YYYY-MM-DDTHH:MM:SSZ)");
  cli.add_flag("--quiet", quiet, "print nothing but errors");
  std::string expires = "7d";
  cli.add_option("--release-key", opts.signing.releaseKeys, "a release key file that signs the tree (repeat for a threshold)");
  cli.add_option("--timestamp-key", opts.signing.timestampKeys, "a timestamp key file (repeat for a threshold)");
  cli.add_option("--expires", expires, "how long the timestamp holds: 7d, 12h, 30m")->capture_default_str();
  cli.add_option("--cover", opts.signing.documents,
                 "FILE: a document put into the tree and listed in the release (launcher-CHANNEL.json, client-config.json)");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e) == 0 ? 0 : 2;
  }
  auto usage = [](const std::string& text) {
    std::cerr << "lumo-publish: " << text << "\n";
    return 2;
  };

  opts.archive = !noArchive;
  if (!memoryBudget.empty()) {
    auto size = publish::parseSize(memoryBudget);
    if (!size) return usage("--memory-budget " + memoryBudget + ": want a size such as 4G or 512M");
    opts.memoryBudget = *size;
  }
  auto expiry = publish::parseDuration(expires);
  if (!expiry) return usage("--expires " + expires + ": want a duration such as 7d");
  opts.signing.expires = *expiry;
  for (const auto& p : previous) opts.previous.push_back(parsePrevious(p));
  // Packs are collected before the --pack-name, --pack-description and --pack-version lists are
  // gone through, since those look up their pack by id; the options may thus come in any order on
  // the command line.
  for (const auto& p : packs) {
    auto kv = keyValue(p);
    if (!kv || kv->second.empty()) return usage("--pack " + p + ": want ID=DIR");
    opts.packs.push_back({kv->first, kv->second, "", "", ""});
  }
  using Field = std::string publish::PackSource::*;
  // One loop serves three options: each row pairs a list with the PackSource member it fills,
  // through a pointer to member. With --pack-name reshade=Shaders, the pack whose id is reshade
  // gets the name Shaders.
  for (auto [list, field, flag] : {std::tuple{&packNames, Field{&publish::PackSource::name}, "--pack-name"},
                                   {&packDescriptions, &publish::PackSource::description, "--pack-description"},
                                   {&packVersions, &publish::PackSource::version, "--pack-version"}}) {
    for (const auto& item : *list) {
      auto kv = keyValue(item);
      // When item has no '=', kv is empty and no pack matches, so a malformed item and an unknown
      // ID both end in the message below, and kv is not read after that.
      auto pack = std::find_if(opts.packs.begin(), opts.packs.end(), [&](auto& p) { return kv && p.id == kv->first; });
      if (pack == opts.packs.end()) return usage(fmt::format("{} {}: want ID=TEXT for an ID given with --pack", flag, item));
      (*pack).*field = kv->second;
    }
  }
  // std::endl flushes each line, so progress shows at once when the output goes to a pipe or a
  // log.
  if (!quiet) opts.onNote = [](std::string_view line) { std::cout << "lumo-publish: " << line << std::endl; };

  auto [ctx, cancel] = withCancel(background());
  opts.ctx = ctx;
  // Must stand before Publish, whose worker threads have to inherit the blocked signals. It is
  // stopped and joined when main returns.
  SignalWatcher watcher(cancel);
  auto summary = publish::Publish(opts);
  if (!summary) {
    std::cerr << "lumo-publish: " << summary.error().text() << "\n";
    return is(summary.error(), publish::ErrBadOption) ? 2 : 1;
  }
  // Warnings go to stderr even with --quiet, and the exit code stays 0, since the tree has been
  // published.
  for (const auto& warning : summary->warnings) std::cerr << "lumo-publish: warning: " << warning << "\n";
  return 0;
}
