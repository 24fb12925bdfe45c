#include "play.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "accounts.hpp"
#include "app/accounts.hpp"
#include "app/diagnostics.hpp"
#include "app/options.hpp"
#include "app/play.hpp"
#include "app/system.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "options.hpp"
#include "outcome.hpp"
#include "translate.hpp"

namespace lumo_cli {

namespace {

using namespace quelta;

// The exits the registry reports on the watcher tasks, handed to the waiting main thread.
class ExitQueue {
 public:
  void push(const app::RunningClient& client, const Error& err) {
    std::lock_guard lock(mu_);
    exits_.push_back({client, err});
    cv_.notify_all();
  }
  // The next exit; nullopt once ctx ended (and then every later call waits for exits only).
  std::optional<std::pair<app::RunningClient, Error>> next(const Context& ctx) {
    // Registered before mu_ is taken below, because the callback locks it too. Notifying under the
    // lock means the wake-up cannot fall between the check of the condition and the start of the
    // wait.
    auto registration = ctx.onDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    // Queued exits are handed out even after ctx has ended. Once the interruption has been
    // reported, ctx stays done, so without interruptSeen_ the wait would return at once each time
    // and the caller would spin.
    cv_.wait(lock, [&] { return !exits_.empty() || (ctx.done() && !interruptSeen_); });
    if (exits_.empty()) {
      interruptSeen_ = true;
      return std::nullopt;
    }
    auto e = std::move(exits_.front());
    exits_.pop_front();
    return e;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<app::RunningClient, Error>> exits_;
  bool interruptSeen_ = false;
};

// One line on standard error, escaped: notes and errors quote what the service answered.
void printNote(const std::string& text) { std::fprintf(stderr, "%s\n", escapeControls(text).c_str()); }

// The process's status as a shell gives it: the exit code, or 128 + the signal.
int shellStatus(const Error& exitErr) {
  if (!exitErr) return 0;
  auto status = app::ExitStatusOf(exitErr);
  if (!status) return 1;
  return status->signal != 0 ? 128 + status->signal : status->code;
}

class PlayRun {
 public:
  PlayRun(app::App& a, const PlayOptions& options) : a_(a), options_(options) {}

  void update(const Context& ctx) {
    if (options_.noUpdate) {
      // The manifest is handed to the app for the launch to check against. If the fetch fails,
      // that is noted and the run goes on to the launches without it.
      auto m = a_.fetchManifest(ctx);
      if (!m) return note(Error::wrap(m.error(), "fetch manifest").text());
      a_.noteManifest(&*m);
      return;
    }
    // JSON output overrides the chosen view, so that standard output holds JSON alone.
    ProgressView view(options_.json ? ViewMode::Json : options_.view, stdout);
    auto version = a_.Update(ctx, [&view](const app::UpdateState& s) { view.show(s); });
    // Closes an open progress line first, so that an error or the fit's message starts on a line
    // of its own.
    view.finish();
    if (!version) return note(version.error().text());
    fitAfterUpdate(a_, options_.json);
  }

  // Reserve, sign in, launch: true when the client started.
  // An empty password takes the one saved in the keyring.
  bool play(const Context& ctx, const Credentials& player, bool multi) {
    auto reserved = app::PlayAttempt::Reserve(a_, player.account, multi);
    if (auto* refusal = std::get_if<app::PlayOutcome>(&reserved)) return failed(*refusal);
    app::Accounts accounts(a_);
    app::AccountChoice choice{
        .Typed = player.password,
        .Remember = accounts.RemembersPassword(player.account),
        .AddAccount = false};
    app::SaveNote note;
    auto outcome = app::PlayWithAccount(a_, accounts, std::get<app::PlayAttempt>(reserved), ctx, std::move(choice),
                                        [this](app::PlayStep step) {
                                          say(step == app::PlayStep::SigningIn ? app::CheckingCredentialsText
                                                                               : app::SignedInText);
                                        },
                                        &note);
    printSaveNote(note.Sentence, note.Cause);
    if (!outcome.started()) return failed(outcome);
    say(outcome.Sentence);
    const auto& client = *outcome.Client;
    event({{"event", "started"}, {"account", client.Account}, {"client", client.ID}, {"pid", client.PID}});
    return true;
  }

  // Waits for every started client; their statuses. Once ctx ends (Ctrl-C) it says once that
  // it waits for the game, and goes on waiting.
  std::vector<int> waitForClients(const Context& ctx, ExitQueue& exits, size_t started) {
    std::vector<int> statuses;
    while (statuses.size() < started) {
      auto exit = exits.next(ctx);
      if (!exit) {
        note(tr("The game keeps running; lumo-cli waits until it is closed (Ctrl-C again leaves without waiting)."));
        continue;
      }
      auto& [client, err] = *exit;
      int status = shellStatus(err);
      statuses.push_back(status);
      say(client.Account + "'s game closed." + (err ? " (" + err.text() + ")" : ""));
      json::Value e = {{"event", "exited"}, {"account", client.Account}, {"client", client.ID},
                       {"pid", client.PID}, {"status", status}};
      if (err) e["error"] = err.text();
      event(e);
    }
    return statuses;
  }

  // Why the first account that did not get to play failed (the empty error when all did).
  const Error& firstFailure() const { return firstFailure_; }

 private:
  bool failed(const app::PlayOutcome& outcome) {
    if (!firstFailure_) firstFailure_ = outcome.Cause ? outcome.Cause : Error::make(outcome.Sentence);
    note(outcome.Sentence);
    bool refused = outcome.Result == app::PlayOutcome::Kind::Refused;
    event({{"event", refused ? "refused" : "failed"}, {"account", outcome.Account}, {"message", outcome.Sentence},
           {"error", outcome.Cause.text()}});
    return false;
  }
  // The flow's message line, on standard output unless the output is JSON. Account names,
  // errors and the client's exit carry outside text, so every line is escaped.
  void say(const std::string& text) {
    if (!options_.json) std::printf("%s\n", escapeControls(sentence(text)).c_str());
    std::fflush(stdout);
  }
  void note(const std::string& text) { printNote(text); }
  // Each event also goes to the launcher log.
  void event(const json::Value& e) {
    app::LogInfo("cli: play " + json::dump(e, -1));
    if (!options_.json) return;
    std::printf("%s\n", json::dump(e, -1).c_str());
    std::fflush(stdout);
  }

  app::App& a_;
  const PlayOptions& options_;
  Error firstFailure_;
};

// The result object that ends a --json run: "ok" once every account's game started (with the
// status each ended with), else the error of the first that did not.
void printResult(bool json, const std::vector<Credentials>& players, const std::vector<int>& statuses,
                 const Error& failure) {
  if (!json) return;
  json::Value fields = {{"started", statuses.size()}, {"accounts", players.size()}, {"statuses", statuses}};
  if (failure) failShown(true, failure, std::move(fields));
  else succeed(true, std::move(fields));
}

}  // namespace

int runPlay(const Context& ctx, app::App& a, const std::vector<Credentials>& players, const PlayOptions& options) {
  // Notes (the DPI layer, the heartbeats of the clients) go to standard error as they come.
  a.OnNote = printNote;
  ExitQueue exits;
  a.Clients->OnExit = [&exits](const app::RunningClient& client, const Error& err) { exits.push(client, err); };
  PlayRun run(a, options);
  run.update(ctx);
  bool multi = app::MultiClientAllowed(a);
  size_t started = 0;
  for (const auto& player : players) {
    if (ctx.done()) break;
    if (run.play(ctx, player, multi)) ++started;
  }
  std::vector<int> statuses = [&] {
    // While the game runs, the next version the manifest announced pre-loads quietly beside it.
    auto [preloading, stopPreloading] = withCancel(background());
    std::jthread preload;
    if (auto facts = a.facts(); started > 0 && facts && facts->NextVersion > 0)
      preload = std::jthread([&a, preloading] {
        auto done = a.Predownload(preloading, nullptr);
        if (!done && !preloading.done()) a.note("predownload: {}", done.error().text());
      });
    auto ended = run.waitForClients(ctx, exits, started);
    stopPreloading();
    return ended;
  }();
  if (ctx.done() && started == 0) std::fprintf(stderr, "interrupted\n");
  Error failure = run.firstFailure();
  if (!failure && started < players.size()) failure = ctx.err() ? ctx.err() : Error::make("not every game started");
  printResult(options.json, players, statuses, failure);
  if (players.size() == 1) return started == 1 ? statuses.front() : 1;
  bool allWell = started == players.size();
  for (int s : statuses) allWell = allWell && s == 0;
  return allWell ? 0 : 1;
}

}  // namespace lumo_cli
