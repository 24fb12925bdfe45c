// lumo-publish: turns versions of a game folder into a static tree for any web server or CDN.
//
//   lumo-publish --out tree --base-url https://cdn.example/launcher --version 2
//                --game game-v2 --previous game-v1@1 --pack reshade=pack-reshade --parts 4
#include <signal.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <thread>

#include "core/text.hpp"
#include "publish/publish.hpp"

using namespace quelta;

namespace {

// "KEY=VALUE" split at the first '='.
std::optional<std::pair<std::string, std::string>> keyValue(const std::string& s) {
  size_t eq = s.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  return std::pair{s.substr(0, eq), s.substr(eq + 1)};
}

// "DIR@VERSION" or "DIR".
publish::Previous parsePrevious(const std::string& s) {
  size_t at = s.rfind('@');
  if (at != std::string::npos && at > 0)
    if (auto v = parseInt(s.substr(at + 1)); v && *v > 0) return {s.substr(0, at), *v};
  return {s, 0};
}

// Cancels the run on SIGINT or SIGTERM, so that the half-built tree is removed.
class SignalWatcher {
 public:
  explicit SignalWatcher(CancelFunc cancel) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::jthread([this, cancel = std::move(cancel)](std::stop_token stop) {
      timespec tick{0, 100'000'000};
      while (!stop.stop_requested()) {
        if (sigtimedwait(&signals_, nullptr, &tick) > 0) {
          std::cerr << "lumo-publish: interrupted, removing the unfinished tree\n";
          cancel();
          return;
        }
      }
    });
  }

 private:
  sigset_t signals_;
  std::jthread thread_;
};

}  // namespace

int main(int argc, char** argv) {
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
  cli.add_option("--jobs", opts.jobs, "parallel jobs (0: one per processor, at most 8)")->capture_default_str();
  cli.add_flag("--quiet", quiet, "print nothing but errors");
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
  for (const auto& p : previous) opts.previous.push_back(parsePrevious(p));
  for (const auto& p : packs) {
    auto kv = keyValue(p);
    if (!kv || kv->second.empty()) return usage("--pack " + p + ": want ID=DIR");
    opts.packs.push_back({kv->first, kv->second, "", "", ""});
  }
  using Field = std::string publish::PackSource::*;
  for (auto [list, field, flag] : {std::tuple{&packNames, Field{&publish::PackSource::name}, "--pack-name"},
                                   {&packDescriptions, &publish::PackSource::description, "--pack-description"},
                                   {&packVersions, &publish::PackSource::version, "--pack-version"}}) {
    for (const auto& item : *list) {
      auto kv = keyValue(item);
      auto pack = std::find_if(opts.packs.begin(), opts.packs.end(), [&](auto& p) { return kv && p.id == kv->first; });
      if (pack == opts.packs.end()) return usage(fmt::format("{} {}: want ID=TEXT for an ID given with --pack", flag, item));
      (*pack).*field = kv->second;
    }
  }
  if (!quiet) opts.onNote = [](std::string_view line) { std::cout << "lumo-publish: " << line << std::endl; };

  auto [ctx, cancel] = withCancel(background());
  opts.ctx = ctx;
  SignalWatcher watcher(cancel);
  auto summary = publish::Publish(opts);
  if (!summary) {
    std::cerr << "lumo-publish: " << summary.error().text() << "\n";
    return is(summary.error(), publish::ErrBadOption) ? 2 : 1;
  }
  for (const auto& warning : summary->warnings) std::cerr << "lumo-publish: warning: " << warning << "\n";
  return 0;
}
