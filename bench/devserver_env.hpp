// What the benchmarks that drive lumo-cli against the devserver share: where the programs are,
// starting one with a player's environment, and that environment, in which every endpoint is
// on the devserver so no built-in address is ever looked up.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devserver/server.hpp"

extern char** environ;

namespace quelta::bench {

// Starts argv with env added to this process's environment; its standard output goes to
// /dev/null when quietOut is set, its errors when quietErrors is. Ends the benchmark when the
// program cannot be started.
inline pid_t spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quietOut = true,
                       bool quietErrors = false) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quietOut) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quietErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "bench: cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
  return pid;
}

// The folder of the built programs: this benchmark's own (build/bin). Ends the benchmark when
// the system does not tell.
inline std::string programsDir() {
  std::vector<char> self(4096);
  ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) {
    std::fprintf(stderr, "bench: no /proc/self/exe\n");
    std::exit(1);
  }
  std::string path(self.data(), static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// The environment of a player whose home is home, with the game folder home/game and the
// manifest at manifestUrl, every other endpoint on the devserver at origin.
inline std::vector<std::string> playerEnvironment(const std::string& home, const std::string& manifestUrl,
                                                  const std::string& origin) {
  return {"HOME=" + home,
          "XDG_CONFIG_HOME=" + home + "/config",
          "XDG_CACHE_HOME=" + home + "/cache",
          "QUELTA_GAME_DIR=" + home + "/game",
          "QUELTA_MANIFEST_URL=" + manifestUrl,
          "QUELTA_NEWS_URL=" + origin + std::string(devserver::NewsPath),
          "QUELTA_AUTH_URL=" + origin + std::string(devserver::SignInPath),
          "QUELTA_SELFUPDATE_URL=" + origin + std::string(devserver::SelfUpdateBasePath),
          "QUELTA_CLIENT_CONFIG_URL=" + origin + std::string(devserver::ClientConfigPath),
          "QUELTA_STORE_URL=" + origin + "/shop",
          "QUELTA_WEB_URL=" + origin,
          "QUELTA_STATUS_URL=" + origin + std::string(devserver::StatusPath),
          "QUELTA_BEAT_URL=" + origin + std::string(devserver::BeatPath),
          "QUELTA_EVENT_URL=" + origin + std::string(devserver::EventPath)};
}

}  // namespace quelta::bench
