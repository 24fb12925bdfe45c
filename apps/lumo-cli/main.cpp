// lumo-cli: the launcher's engine without a window, for players on servers, scripts and the
// demo. Exit status: 0 success, 1 failure (the error on standard error), 2 usage error, 130
// and 143 when Ctrl-C or SIGTERM stopped the run.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "accounts.hpp"
#include "app/accounts.hpp"
#include "app/migrate/access.hpp"
#include "app/app.hpp"
#include "app/diagnostics.hpp"
#include "app/machine_ids.hpp"
#include "app/one_launcher.hpp"
#include "app/play.hpp"
#include "app/servers.hpp"
#include "app/startup.hpp"
#include "app/system.hpp"
#include "core/env.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "diagnostics.hpp"
#include "maintenance.hpp"
#include "help.hpp"
#include "migrate.hpp"
#include "options.hpp"
#include "outcome.hpp"
#include "play.hpp"
#include "predownload.hpp"
#include "progress_view.hpp"
#include "prompt.hpp"
#include "self_update.hpp"
#include "app/signed.hpp"
#include "server_choice.hpp"
#include "service_view.hpp"
#include "update_plan.hpp"
#include "wine.hpp"
#include "translate.hpp"

using lumo_cli::tr;

namespace {

using namespace quelta;

using lumo_cli::exitFailure;
using lumo_cli::exitUsage;
using lumo_cli::failShown;
using lumo_cli::failWith;
using lumo_cli::succeed;
// Handed to linesOfStdin with the number of accounts, so it matters for --password-stdin only; the
// terminal prompt in loginInputs does not use it.
constexpr size_t maxPassword = 4096;

// Ctrl-C and SIGTERM cancel the root context; a thread waits for them so that no work is done
// in a signal handler. Must run before any other thread starts, so they all inherit the mask.
class SignalCanceller {
 public:
  // Blocks both signals in the calling thread, makes the cancellable root context, then starts the
  // waiting thread. A signal mask belongs to one thread and is copied to the threads it starts, so
  // a thread started earlier would still have the signals open, and their default action there
  // would end the whole process.
  SignalCanceller() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // sigwait needs its signals blocked. SIG_BLOCK adds the two to the mask already in force
    // instead of replacing it.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    auto [ctx, cancel] = withCancel(background());
    // The object keeps the context for context() to hand out, while the cancel function goes to
    // the thread alone.
    ctx_ = ctx;
    // The thread outlives this object (it is never joined), so it keeps its own copy of the set.
    std::thread([set = set_, cancel = cancel] {
      // The first signal cancels the run, which then cleans up; a second one ends at once.
      for (int seen = 0;; ++seen) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // The sum gives the status a shell expects: SIGINT is 2, so 130, and SIGTERM is 15, so
        // 143. _Exit runs no destructors and no atexit handlers, so a clean-up that hangs cannot
        // hold the process back.
        if (seen > 0) std::_Exit(128 + sig);
        // Comes before cancel(), so the signal is already noted when cancelled work in other
        // threads starts to return.
        lumo_cli::noteSignal(sig);
        cancel();
      }
    }).detach();
  }
  // The reference is good only while this object lives; main keeps the object until it returns.
  const Context& context() const { return ctx_; }

 private:
  sigset_t set_{};
  Context ctx_;
};

// The flags in front of the environment variables, for every command.
struct GlobalFlags {
  // An empty string in any of these fields means the flag was not given. Three of them are passed
  // on as they are; only environment is checked first.
  std::string gameDir;
  std::string manifestURL;
  std::string configDir;
  std::string environment;
  // Takes effect in developer mode only; elsewhere startOptions turns it into a usage error.
  bool allowUnsigned = false;
};

// What the flags name for the start-up of every command; a usage error when the environment
// asked for is not one the preferences allow.
std::variant<app::StartOptions, std::string> startOptions(const GlobalFlags& flags) {
  // The string alternative of the result is the message main hands to usage(), so a refusal here
  // ends with status 2 before any App is built.
  app::StartOptions options{.gameDir = flags.gameDir, .manifestURL = flags.manifestURL, .configDir = flags.configDir};
  if (!flags.environment.empty()) {
    // Two refusals with their own messages: a name that is no environment at all, and a known one
    // that this machine does not allow. Without the flag neither check runs and
    // options.environment keeps its default.
    app::Environment env(flags.environment);
    if (!env.Valid()) return fmt::format("unknown environment {} (production, staging or dev)", quote(env.name));
    if (!app::EnvironmentEnabled(env)) return std::string("the dev environment is not enabled on this machine");
    options.environment = env;
  }
  if (flags.allowUnsigned) {
    if (!prefs::IsDev()) return std::string("--allow-unsigned needs developer mode (QUELTA_DEV=1)");
    // Goes to standard error so that standard output still holds nothing but JSON objects under
    // --json.
    std::fprintf(stderr, tr("lumo-cli: warning: signature checks are off (--allow-unsigned): the server can install anything\n"));
    options.allowUnsigned = true;
  }
  return options;
}

// Every command that talks to the game service starts the way the window does, remote
// configuration included; the others make no request at all.
// Commands that must change nothing, or that only act on an install already there, leave a
// missing game folder missing (app::GameFolder::AsIs).
std::shared_ptr<app::App> logged(const app::Started& started) {
  // Both ways of starting pass through here, so the configuration in effect is in the log before
  // the command does its work.
  app::LogInfo(app::ConfigLine(*started.app, started.environment));
  return started.app;
}
// Takes the run's context, so Ctrl-C reaches the start-up too. A caller that must not create the
// game folder has to pass AsIs, because Create is the default.
std::shared_ptr<app::App> startApp(const Context& ctx, const app::StartOptions& options,
                                   app::GameFolder folder = app::GameFolder::Create) {
  return logged(app::StartUp(ctx, options, folder));
}
// Built with app::Prepare, which gets no context. Commands that use it must get by with what is on
// this machine, such as the local manifest copy.
std::shared_ptr<app::App> offlineApp(const app::StartOptions& options, app::GameFolder folder = app::GameFolder::Create) {
  return logged(app::Prepare(options, folder));
}

using lumo_cli::fail;

// JSON wins over the terminal check. Only standard output is looked at, so "lumo-cli update | cat"
// gets plain lines even when typed at a terminal.
lumo_cli::ViewMode viewMode(bool json) {
  if (json) return lumo_cli::ViewMode::Json;
  return ::isatty(STDOUT_FILENO) ? lumo_cli::ViewMode::Terminal : lumo_cli::ViewMode::Lines;
}

// The update command's own flags.
struct UpdateFlags {
  // One instance is filled by both update and verify; dryRun is registered for update alone and so
  // stays false for verify.
  bool ignoreFreeSpace = false;
  bool dryRun = false;
  // No value means the flag was not given and the app's own rate stays. Zero is a given value,
  // which the flag's help describes as no cap.
  std::optional<int64_t> limitRate;
};

// Serves update and verify. The checks that can end the run early come first, then one progress
// callback feeds both the view and the list of files for the final JSON object.
int runUpdate(const Context& ctx, const app::StartOptions& start, bool verify, bool json, const UpdateFlags& flags) {
  // A dry run changes nothing and verify acts on an existing install, so neither may create the
  // folder. The holdsInstall check below also depends on this for verify.
  auto a = startApp(ctx, start, verify || flags.dryRun ? app::GameFolder::AsIs : app::GameFolder::Create);
  a->IgnoreFreeSpace = flags.ignoreFreeSpace;
  // Set after start-up and before any download of the run, so the flag replaces the rate the app
  // started with.
  if (flags.limitRate) a->DownloadRate->setRate(*flags.limitRate);
  // Returns before the view and the callback exist: a dry run shows the plan and reaches neither
  // Update nor Verify.
  if (flags.dryRun) return lumo_cli::showUpdatePlan(ctx, *a, json, stdout);
  // Verifying a folder without an install would download the whole game under another name.
  if (verify && !app::holdsInstall(a->Config.GameDir))
    return failWith(json, Error::ofType(app::ErrNotAnInstall, "not installed: run update", {}));
  lumo_cli::ProgressView view(viewMode(json), stdout);
  // Held around the push_back in the callback, so that reports arriving from different threads
  // cannot damage the list.
  std::mutex mu;
  json::Value installed = json::Value::array();
  auto progress = [&](const app::UpdateState& s) {
    // The view gets every report, while the lines after it let through only those of the updating
    // phase that name a file.
    view.show(s);
    // Files installed, and (verify) files whose permissions alone were set right.
    if (s.Phase != app::Phase::Updating || s.File.empty()) return;
    // What verify downloaded again is told file by file; the permissions in one note.
    if (verify && s.Message != app::repairingPermissions) view.note("Repaired " + escapeControls(s.File));
    std::lock_guard lock(mu);
    // Verify adds files here even when only their permissions were set, although no note of their
    // own was shown for them. The "repaired" list can therefore be longer than the "Repaired"
    // notes.
    installed.push_back(s.File);
  };
  // The callback refers to view, mu and installed on this stack frame, so it must not be called
  // once this function has returned.
  auto version = verify ? a->Verify(ctx, progress) : a->Update(ctx, progress);
  // Closes the progress display before an error or the result is printed, on success and on
  // failure alike.
  view.finish();
  if (!version) return failWith(json, version.error());
  if (!json) std::printf(tr("Game folder: %s (version %lld)\n"), a->Config.GameDir.c_str(), static_cast<long long>(*version));
  // Reached only after a successful run, and before the closing JSON object, so that object stays
  // the last thing this function reports.
  lumo_cli::fitAfterUpdate(*a, json);
  // The same list is reported as "repaired" for verify and as "installed" for update.
  return succeed(json, {{"gameDir", a->Config.GameDir}, {"version", *version}, {verify ? "repaired" : "installed", installed}});
}

// Fetches the manifest, hands it to the app and only then asks for the packs. A failed fetch ends
// the command; the local copy is not used in its place.
int runPacksList(const Context& ctx, const app::StartOptions& start, bool json) {
  auto a = startApp(ctx, start);
  auto m = a->fetchManifest(ctx);
  if (!m) return failWith(json, Error::wrap(m.error(), "fetch manifest"));
  // Has to precede OptionalPacks(), which gets no manifest of its own. The pointer is to the local
  // m, which lives until this function returns.
  a->noteManifest(&*m);
  auto packs = a->OptionalPacks();
  // Returns from inside the branch, so none of the table below mixes with the JSON object.
  if (json) {
    json::Value list = json::Value::array();
    for (const auto& p : packs) list.push_back(json::encode(p));
    return succeed(json, {{"packs", list}});
  }
  // An empty list is a success: this line is printed, the loop does nothing and the status is 0.
  if (packs.empty()) std::printf(tr("No optional packs are offered.\n"));
  for (const auto& p : packs) {
    // The id and name come from the manifest, so control characters are escaped before they reach
    // the terminal. The widths pad but do not cut: an id of 25 characters takes 25 columns and
    // pushes the rest of its row 5 to the right.
    std::printf(tr("[%s] %-20s %-28s %10s  %lld file(s)\n"), p.Enabled ? "on " : "off", escapeControls(p.ID).c_str(),
                escapeControls(p.Name).c_str(), humanBytes(p.Size).c_str(), static_cast<long long>(p.Files));
    if (!p.Description.empty()) std::printf("      %s\n", escapeControls(p.Description).c_str());
  }
  return succeed(json);
}

// The ids of the packs the local manifest copy offers, one a line, without a request: what the
// bash completion offers after "packs enable" and "packs disable".
int printOfferedPackIDs(const app::StartOptions& start) {
  // A completion runs while the user is typing, so this works offline and leaves a missing folder
  // missing. Without a local manifest it fails without a word, since a message would land in the
  // middle of the command line.
  auto a = offlineApp(start, app::GameFolder::AsIs);
  auto m = a->localManifest();
  if (!m) return exitFailure;
  a->noteManifest(&*m);
  for (const auto& p : a->OptionalPacks()) std::printf("%s\n", escapeControls(p.ID).c_str());
  return succeed(false);
}

// The one place where main and loginInputs turn a message into status 2. It writes plain text to
// standard error, whether or not --json was given.
int usage(const std::string& text) {
  std::fprintf(stderr, "lumo-cli: %s\n", text.c_str());
  return exitUsage;
}

// The accounts from --account, blank ones left out (or one from the terminal when none is
// left), and, with passwords, one password per account from standard input (a line each) or
// the terminal (never echoed), all trimmed. Without --password-stdin, an account whose password
// is in the keyring is not asked for one (its password stays empty: the saved one is used).
// Returns the exit status when it cannot go on.
std::variant<std::vector<lumo_cli::Credentials>, int> loginInputs(const Context& ctx,
                                                                  const std::vector<std::string>& accounts,
                                                                  bool passwordStdin, bool withPasswords,
                                                                  const app::Accounts& saved) {
  // The trimmed answer, or the exit status: interrupted (Ctrl-C), no terminal to ask on.
  auto ask = [&ctx](const std::string& question, bool echo, const char* withoutTerminal) -> std::variant<std::string, int> {
    // An interrupted prompt goes through failWith, so it is reported as a cancelled run and not as
    // a usage error. Without a terminal the caller's own text is shown, which names the flag to
    // use instead.
    auto answer = lumo_cli::askTerminal(ctx, question, echo);
    if (answer) return std::string(trimSpace(*answer));
    if (is(answer.error(), ErrCanceled)) return failWith(false, answer.error());
    if (is(answer.error(), lumo_cli::ErrNoTerminal)) return usage(withoutTerminal);
    return usage(answer.error().text());
  };
  // Filled in two passes: first every account with an empty password, then the passwords. The
  // index in this list ties a line of standard input to its account.
  std::vector<lumo_cli::Credentials> out;
  // A saved account signs in under its saved name, whatever letter case was typed.
  auto named = [&saved](std::string_view typed) {
    // With "Mira" saved, typing "mira" gives "Mira". A name that is not saved is kept as typed.
    auto known = saved.Find(std::string(typed));
    return known ? known->Name : std::string(typed);
  };
  // runLogin passes a list with one empty string when --account is absent. Skipping blanks here is
  // what makes that case reach the prompt below.
  for (const auto& account : accounts)
    if (!trimSpace(account).empty()) out.push_back({named(trimSpace(account)), ""});
  if (out.empty()) {
    auto answer = ask("Account: ", true, "no account given and no terminal to ask on (use --account NAME)");
    if (auto* code = std::get_if<int>(&answer)) return *code;
    out.push_back({named(std::get<std::string>(answer)), ""});
    // The answer was trimmed, so pressing Enter or typing only spaces ends here.
    if (out.back().account.empty()) return usage("no account given");
  }
  // A plain launch stops here: the accounts are returned with empty passwords and nobody is asked
  // for one.
  if (!withPasswords) return out;
  if (passwordStdin) {
    // Asks for as many lines as accounts are left after the blank ones were dropped. With the
    // accounts a, blank and b, two lines are read: the first is a's, the second b's. The loop
    // indexes that many lines, so linesOfStdin must return them all or an error.
    auto lines = lumo_cli::linesOfStdin(out.size(), maxPassword);
    if (!lines) return usage(lines.error().text());
    for (size_t i = 0; i < out.size(); ++i) out[i].password = std::string(trimSpace((*lines)[i]));
  } else {
    for (auto& c : out) {
      // The password stays empty on purpose: for the caller, empty means that the saved one is to
      // be used.
      if (saved.RemembersPassword(c.account)) continue;
      auto answer = ask("Password for " + c.account + ": ", false,
                        "no terminal to ask for the password on (use --password-stdin)");
      if (auto* code = std::get_if<int>(&answer)) return *code;
      c.password = std::get<std::string>(answer);
    }
  }
  // With --password-stdin an empty line is refused even for an account whose password is saved. On
  // the terminal path an empty password passes only for such an account, which was not asked.
  for (const auto& c : out)
    if (c.password.empty() && (passwordStdin || !saved.RemembersPassword(c.account)))
      return usage(out.size() == 1 ? "no password given" : "no password given for " + c.account);
  return out;
}

// Signs in with a typed or saved password, then updates the saved account to match the outcome.
// The start-up comes before any question, so a plain launch can answer at once without asking for
// an account.
int runLogin(const Context& ctx, const app::StartOptions& start, const std::string& accountOption, bool passwordStdin,
             bool json) {
  auto a = startApp(ctx, start);
  if (a->Config.PlainLaunch) {
    if (!json) std::printf(tr("Plain launch: no sign-in needed.\n"));
    return succeed(json, {{"plainLaunch", true}});
  }
  app::Accounts saved(*a);
  // One account goes in, and a successful result holds at least one entry, so front() below has
  // something to refer to.
  auto input = loginInputs(ctx, {accountOption}, passwordStdin, true, saved);
  if (auto* code = std::get_if<int>(&input)) return *code;
  // The names refer to the strings inside input and are not copies, so overwriting password
  // further down also clears the one kept there.
  auto& [account, password] = std::get<std::vector<lumo_cli::Credentials>>(input).front();

  // loginInputs lets an empty password through only when the account's password is saved, so empty
  // is enough to tell the two sources apart.
  bool fromKeyring = password.empty();
  if (fromKeyring) {
    // Two different failures: the keyring could not be read, or it was read and holds nothing for
    // this account. The first has an error of its own to show, the second gets one made here.
    auto kept = saved.SavedPassword(ctx, account);
    if (!kept || !kept->has_value()) {
      Error why = kept ? Error::make("no saved password") : kept.error();
      std::fprintf(stderr, "%s (%s)\n", lumo_cli::sentence(app::NoSavedPasswordText(account)).c_str(), escapeControls(why.text()).c_str());
      return exitFailure;
    }
    password = std::move(**kept);
  }
  // A second copy of a newly given password, because the first is overwritten before it is known
  // whether there is anything to save. It stays without a value for a password from the keyring,
  // which is saved already.
  std::optional<std::string> typed;
  if (!fromKeyring) typed = password;
  auto session = app::SignIn(*a, ctx, account, password);
  // Overwrites the characters in place once SignIn has returned. Assigning an empty string instead
  // could leave them in the buffer.
  std::fill(password.begin(), password.end(), '\0');
  // Only a refusal of the credentials themselves counts against the saved password. A sign-in that
  // failed for another reason, such as no answer from the service, does not touch it.
  if (!session && fromKeyring && is(session.error(), auth::ErrBadCredentials)) saved.SavedPasswordRefused(ctx, account);
  if (session) {
    // The account's present setting is read first and passed back in, so signing in does not ask
    // for a change to it. It is true together with a newly given password only under
    // --password-stdin, since the terminal path skips accounts with a saved one.
    bool remember = saved.RemembersPassword(account);
    app::SaveNote note = saved.SignedIn(ctx, account, std::move(typed), remember, false);
    lumo_cli::printSaveNote(note.Sentence, note.Cause);
  } else if (typed) {
    // After a failed sign-in the copy was not moved away, so it is overwritten here.
    std::fill(typed->begin(), typed->end(), '\0');
  }
  if (!session) {
    std::string message = app::SignInFailureText(session.error());
    app::LogInfo("cli: login FAILED: " + session.error().text());
    // A refusal the service named is said by its sentence alone; anything else (no answer,
    // an answer not understood, an address refused) has a cause the sentence does not tell.
    const Error& err = session.error();
    // Example: a refusal in the Auth category without a cause prints just its sentence, while a
    // failed connection prints the sentence followed by the error text in brackets.
    bool sentenceSaysAll = categoryOf(err) == Category::Auth && !err.cause();
    const std::string said = lumo_cli::sentence(message);
    std::fprintf(stderr, "%s\n", escapeControls(sentenceSaysAll ? said : said + " (" + err.text() + ")").c_str());
    if (std::string h = lumo_cli::hint(session.error()); !h.empty()) std::fprintf(stderr, lumo_cli::tr("hint: %s\n"), h.c_str());
    // The message has been printed above, so failShown is used here and not failWith, which would
    // be the call for an error nobody has seen yet.
    return failShown(json, session.error(), {{"account", account}, {"message", message}});
  }
  app::LogInfo(fmt::format("cli: signed in as {}", quote(account)));
  if (!json)
    std::printf(tr("Signed in as %s (account id %lld).\n"), escapeControls(account).c_str(),
                static_cast<long long>(session->AuthID));
  // Says only whether the session has a store ticket; the ticket itself is not printed.
  return succeed(json, {{"account", account}, {"authId", session->AuthID}, {"storeTicket", !session->StoreTicket.empty()}});
}

// Takes the options by value because the view is filled in here. Accounts with a saved password
// arrive at runPlay with an empty one.
int runPlayCommand(const Context& ctx, const app::StartOptions& start, const std::vector<std::string>& accounts,
                   bool passwordStdin, lumo_cli::PlayOptions options) {
  auto a = startApp(ctx, start);
  // A plain launch still needs account names, so only the password part is switched off.
  auto input = loginInputs(ctx, accounts, passwordStdin, !a->Config.PlainLaunch, app::Accounts(*a));
  if (auto* code = std::get_if<int>(&input)) return *code;
  options.view = viewMode(options.json);
  return lumo_cli::runPlay(ctx, *a, std::get<std::vector<lumo_cli::Credentials>>(input), options);
}

// Builds no App, so it works without a game folder, a manifest or the service.
int runHwid(bool json) {
  const auto [hwid, macid] = app::ReadMachineIdentifiers();
  if (!json) std::printf("HWID: %s\nMACID: %s\n", hwid.c_str(), macid.c_str());
  return succeed(json, {{"hwid", hwid}, {"macid", macid}});
}

struct RepairOptions {
  // Empty stands for the game folder of the configuration.
  std::string folder;
  bool elevate = false;
  bool json = false;
  // Empty keeps the program the app is set up with.
  std::string elevationProgram;
};

// Checks the folder, if asked and useful runs the grant elevated, then checks again. What decides
// the result is the last check, not whether the elevated command reported success.
int runRepairAccess(const app::StartOptions& start, RepairOptions o) {
  auto a = offlineApp(start);
  if (o.folder.empty()) o.folder = a->Config.GameDir;
  if (!o.elevationProgram.empty()) a->ElevationProgram = o.elevationProgram;
  auto report = app::checkAccess(o.folder);
  if (!report) return failWith(o.json, report.error());
  // Becomes true only when a grant was tried and the second check finds the folder writable. A
  // folder that was writable from the start is reported with false.
  bool repaired = false;
  // Root needs no grant, and no grant changes a read-only file system: the check alone decides.
  if (o.elevate && report->grantCanFix()) {
    if (!o.json) std::printf(tr("%s: asking for administrator rights to fix it\n"), o.folder.c_str());
    auto command = app::grantCommand(o.folder);
    // A command that could not be built and one that failed to run end in the same err. Nothing is
    // run in the first case.
    Error err = command ? app::runElevated(a->ElevationProgram, *command, a->Limits.elevationWait)
                        : command.error();
    // Printed but not returned: if the user declines the rights, the second check still runs and
    // the report describes the folder as it is now.
    if (err) std::fprintf(stderr, "%s\n", err.text().c_str());
    auto again = app::checkAccess(o.folder);
    if (!again) return failWith(o.json, again.error());
    repaired = again->writable;
    // Replaces the first report, so the fields and texts below describe the folder after the
    // attempt.
    report = std::move(again);
  }
  // Empty when no grant would help; the text output then gives the reason in place of a command to
  // run.
  std::string fix = report->grantCanFix() ? app::accessFixCommand(o.folder) : "";
  // Built once for both outcomes, so a script finds the same keys whether the folder is writable
  // or not.
  json::Value fields = {{"folder", o.folder},
                        {"writable", report->writable},
                        {"blocked", report->blocked},
                        {"first", report->first},
                        {"reason", report->why()},
                        {"fix", fix},
                        {"repaired", repaired}};
  std::string blocked = fmt::format("{}: {} folder(s) you cannot change (first: {})", o.folder, report->blocked,
                                    report->first);
  if (o.json) {
    if (report->writable) return succeed(true, fields);
    return failShown(true, Error::make(blocked + ": " + report->why(), Category::Permission), fields);
  }
  if (report->writable) {
    std::printf("%s: writable\n", o.folder.c_str());
  } else if (!fix.empty()) {
    std::printf(tr("%s\nTo fix it, run: %s\n"), blocked.c_str(), fix.c_str());
  } else {
    std::printf("%s: %s\n", blocked.c_str(), report->why().c_str());
  }
  // Follows the folder's state even without --elevate, so a script can use the plain command as a
  // test.
  return report->writable ? 0 : exitFailure;
}

// Asks a running window launcher to come forward, with the compositor's activation token this
// command was given. lumo-cli never takes the launcher lock, so it runs beside one.
int runActivate() {
  // Takes no start options and builds no App, so flags such as --game-dir do not influence which
  // launcher is asked.
  if (app::ActivateRunningLauncher(envValue("XDG_ACTIVATION_TOKEN"))) return 0;
  std::fprintf(stderr, tr("no launcher is running\n"));
  return exitFailure;
}

}  // namespace

// Registers the whole command line, parses it, then runs the first branch below whose command was
// parsed and returns its status. The variables the flags write to are locals bound by reference,
// so they must be declared before the parse and outlive it.
int main(int argc, char** argv) {
  // Has to come first: the help texts below are translated by tr() at the moment they are
  // registered.
  lumo_cli::useSystemLanguage();
  SignalCanceller signals;
  const Context& ctx = signals.context();

  CLI::App cli{tr("Lumo Quelta launcher without a window: keeps the game folder current.")};
  lumo_cli::labelInUsersLanguage(cli);
  cli.set_version_flag("--version", app::LauncherVersion() + "\n" + app::TrustRootSummary(),
                       tr("Display program version information and exit"));
  // Exactly one top-level command is required. Leaving it out is a parse error with status 2, and
  // the branches at the end can rely on a command being there.
  cli.require_subcommand(1);
  GlobalFlags global;
  cli.add_option("--game-dir", global.gameDir, tr("Game folder (before QUELTA_GAME_DIR)"));
  cli.add_option("--manifest-url", global.manifestURL, tr("Manifest address (before QUELTA_MANIFEST_URL)"));
  cli.add_option("--config-dir", global.configDir, tr("Folder of launcher.json"));
  cli.add_option("--environment", global.environment, tr("production, staging or dev (where allowed)"));
  cli.add_flag("--allow-unsigned", global.allowUnsigned, tr("Developer mode only: use a tree without signed release documents"));
  // Shared by the commands whose --json is bound to it, which is fine as only one top-level
  // command runs. Commands with an options struct of their own use that struct's field or get this
  // value copied in before they run.
  bool json = false;
  UpdateFlags updateFlags;
  auto jsonFlag = [&json](CLI::App* command) {
    command->add_flag("--json", json, tr("Progress and the result as JSON objects, one a line"));
  };

  auto* update = cli.add_subcommand("update", tr("Bring the game folder up to date"));
  auto* verify = cli.add_subcommand("verify", tr("Read every game file and repair what is wrong"));
  for (auto* command : {update, verify}) {
    jsonFlag(command);
    command->add_flag("--ignore-free-space", updateFlags.ignoreFreeSpace, tr("Do not compare the run's size with the free space first"));
    command
        ->add_option_function<std::string>(
            "--limit-rate",
            [&updateFlags](const std::string& text) {
              // An unreadable rate leaves no value, and the ValidationError thrown then is a
              // ParseError, so it ends as a usage error. By the 1024 steps named in the help, 800k
              // means 819200 bytes per second and 5M means 5242880.
              updateFlags.limitRate = app::ParseRate(text);
              if (!updateFlags.limitRate) throw CLI::ValidationError("--limit-rate", "want bytes per second such as 800k or 5M");
            },
            tr("Cap all downloads together at RATE bytes per second (k, M, G: 1024 steps; 0: none)"))
        ->type_name("RATE");
  }
  update->add_flag("--dry-run", updateFlags.dryRun, tr("Show what would be downloaded and change nothing"));
  auto* clean = cli.add_subcommand("clean", tr("Delete files in game subfolders that the manifest does not list"));
  jsonFlag(clean);
  lumo_cli::CleanOptions cleanOptions;
  clean->add_flag("--dry-run", cleanOptions.dryRun, tr("List what would be removed, with sizes, and remove nothing"));
  clean->add_flag("--yes", cleanOptions.yes, tr("Remove without asking"));
  lumo_cli::UninstallOptions uninstallOptions;
  auto* uninstall = cli.add_subcommand("uninstall", tr("Delete the game files"));
  uninstall->add_flag("--yes", uninstallOptions.yes, tr("Confirm the deletion"));
  uninstall->add_flag("--dry-run", uninstallOptions.dryRun, tr("List the entries it would delete, and delete nothing"));
  jsonFlag(uninstall);
  auto* packs = cli.add_subcommand("packs", tr("List the optional packs, or switch one on or off"));
  jsonFlag(packs);
  std::string packID;
  bool offeredPackIDs = false;
  // The empty group hides the flag from --help; it exists for the shell completion.
  packs->add_flag("--offered", offeredPackIDs, tr("The ids the local manifest copy offers, one a line"))->group("");
  auto* enable = packs->add_subcommand("enable", tr("Switch an optional pack on"));
  enable->add_option("ID", packID, tr("Pack id"))->required();
  auto* disable = packs->add_subcommand("disable", tr("Switch an optional pack off"));
  disable->add_option("ID", packID, tr("Pack id"))->required();
  // The parent has the flag too, so both "packs --json enable ID" and "packs enable ID --json" are
  // accepted.
  for (auto* command : {enable, disable}) jsonFlag(command);
  auto* configCmd = cli.add_subcommand("config", tr("Show the configuration the other commands work with"));
  configCmd->add_flag("--json", json, tr("Print it as one JSON object"));
  auto* newsCmd = cli.add_subcommand("news", tr("Show the game's news headlines"));
  newsCmd->add_flag("--json", json, tr("Print the whole feed as JSON"));
  auto* statusCmd = cli.add_subcommand("status", tr("Show whether the game server is up and how many play"));
  statusCmd->add_flag("--json", json, "Print the status as JSON");
  auto* predownload = cli.add_subcommand("predownload", tr("Pre-load the next version before its release: on, off, now, or how far it got"));
  // Stays empty when no mode is given, which is the request to tell how far the pre-load got. Any
  // other word than the three listed fails in the parse.
  std::string predownloadMode;
  predownload->add_option("MODE", predownloadMode, tr("on, off (the setting) or now (pre-load it now)"))
      ->check(CLI::IsMember({"on", "off", "now"}));
  jsonFlag(predownload);
  auto* selfUpdate = cli.add_subcommand("self-update", tr("Replace the launcher with the build published for its channel"));
  bool checkOnly = false;
  std::string launcherExe;
  selfUpdate->add_flag("--check", checkOnly, tr("Only tell whether another build is published"));
  selfUpdate->add_option("--exe", launcherExe, tr("The launcher file (default: the AppImage lumo-cli runs in, else lumo-launcher beside lumo-cli)"));
  selfUpdate->add_flag("--json", json, tr("Print the outcome as one JSON object"));
  cli.add_subcommand("activate", tr("Bring a running launcher's window to the front"));
  lumo_cli::MigrateOptions migrateOptions;
  auto* migrate = cli.add_subcommand("migrate", tr("Move an old launcher's install into the game folder and remove the old launcher"));
  migrate->add_option("--from", migrateOptions.from, tr("The old install's folder (default: the launcher's folder)"));
  // The pointer is kept so that --install can exclude this flag: giving both is a usage error,
  // since one changes nothing and the other installs.
  auto* dryRunFlag = migrate->add_flag("--dry-run", migrateOptions.dryRun, tr("Only show what would move; change nothing"));
  migrate->add_flag("--install", migrateOptions.install,
                    tr("Install the published launcher into the folder and start it, as the window program does"))
      ->excludes(dryRunFlag);
  migrate->add_flag("--elevate", migrateOptions.elevate, tr("Ask for administrator rights (pkexec) when the folder cannot be changed"));
  migrate->add_flag("--json", migrateOptions.json, tr("One JSON object per entry moved, and one with the result"));
  migrate->add_option("--game-process", migrateOptions.gameProcess, tr("The game client process that blocks a migration"))
      ->group("");
  // These three register their own commands and return what the parse fills in; the results must
  // stay alive until the matching branches below have run.
  auto options = lumo_cli::addOptions(cli);
  auto choices = lumo_cli::addChoices(cli);
  auto wineCommand = lumo_cli::addWine(cli);

  RepairOptions repair;
  auto* repairAccess = cli.add_subcommand(
      "repair-access", tr("Check that the game folder can be changed, and fix its rights"));
  repairAccess->add_option("DIR", repair.folder, tr("Folder to check (default: the game folder)"));
  repairAccess->add_flag("--elevate", repair.elevate,
                         tr("Ask for administrator rights (pkexec) to fix it"));
  repairAccess->add_flag("--json", repair.json, tr("Print the result as JSON"));
  repairAccess
      ->add_option("--elevate-with", repair.elevationProgram, tr("Program that runs the fix elevated"))
      ->group("");
  auto* login = cli.add_subcommand("login", tr("Sign in once and report the outcome (the password is never shown)"));
  std::string account;
  bool passwordStdin = false;
  login->add_option("--account", account, tr("Account name; asked on the terminal when absent"));
  login->add_flag("--password-stdin", passwordStdin, tr("Read the password from the first line of standard input"));
  login->add_flag("--json", json, tr("Print the outcome as one JSON object"));
  lumo_cli::AccountsOptions accountsOptions;
  auto* accountsCmd = cli.add_subcommand("accounts", tr("List the saved accounts, or save or forget one"));
  accountsCmd->add_flag("--json", accountsOptions.json, tr("Print the result as one JSON object"));
  auto* accountsList = accountsCmd->add_subcommand("list", tr("List the saved accounts of the environment in effect"));
  auto* accountsAdd = accountsCmd->add_subcommand("add", tr("Save an account, with --remember its password in the keyring"));
  accountsAdd->add_option("NAME", accountsOptions.name, tr("Account name"))->required();
  accountsAdd->add_flag("--remember", accountsOptions.remember,
                        tr("Save the password in the desktop's keyring (asked on the terminal, or --password-stdin)"));
  accountsAdd->add_flag("--password-stdin", accountsOptions.passwordStdin,
                        tr("Read the password from the first line of standard input"));
  auto* accountsRemove = accountsCmd->add_subcommand("remove", tr("Forget a saved account and its saved password"));
  accountsRemove->add_option("NAME", accountsOptions.name, tr("Account name"))->required();
  // Repeated on each subcommand for the same reason as with packs: the flag may stand before or
  // after the subcommand's name.
  for (auto* command : {accountsList, accountsAdd, accountsRemove})
    command->add_flag("--json", accountsOptions.json, tr("Print the result as one JSON object"));
  auto* hwidCommand = cli.add_subcommand("hwid", tr("Show the machine identifiers a sign-in sends"));
  hwidCommand->add_flag("--json", json, tr("Print them as one JSON object"));
  // The global flags may also follow the command's name, and the name of its own commands.
  auto fallThrough = [](auto& self, CLI::App& parent) -> void {
    // An empty filter returns every registered subcommand, while a call without arguments would
    // return only parsed ones, and nothing is parsed yet. The lambda receives itself as an
    // argument because it cannot name itself. Commands registered after the call are not reached;
    // logs and diagnostics therefore set the same thing themselves.
    for (auto* command : parent.get_subcommands({})) {
      command->fallthrough();
      self(self, *command);
    }
  };
  fallThrough(fallThrough, cli);

  auto* play = cli.add_subcommand("play", tr("Update, sign in and start the game for each account; stays until every game closed"));
  std::vector<std::string> playAccounts;
  bool playPasswordStdin = false;
  lumo_cli::PlayOptions playOptions;
  // Each --account takes exactly one value, and repeated ones are all kept in the order given.
  // That order matters, because the lines of --password-stdin are matched to it.
  play->add_option("--account", playAccounts, tr("Account name (repeat for several); asked on the terminal when absent"))
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  play->add_flag("--password-stdin", playPasswordStdin, tr("Read the passwords from standard input, one line per account"));
  play->add_flag("--no-update", playOptions.noUpdate, tr("Only fetch the manifest instead of updating the game files"));
  play->add_flag("--json", playOptions.json, tr("Progress reports, then one JSON object per game client event"));

  lumo_cli::LogsOptions logsOptions;
  auto* logs = cli.add_subcommand("logs", tr("Show where the logs are and the end of the current one"));
  logs->add_flag("--follow,-f", logsOptions.follow, tr("Keep printing new lines until Ctrl-C"));
  lumo_cli::DiagnosticsOptions diagnosticsOptions;
  auto* diagnostics = cli.add_subcommand(
      "diagnostics", tr("Write the logs, crash reports and system facts into one file to hand on (nothing is uploaded)"));
  diagnostics->add_option("--out", diagnosticsOptions.out, tr("The file to write (default: a dated name here)"));
  diagnostics->add_flag("--json", diagnosticsOptions.json, tr("Print the outcome as one JSON object"));
  for (auto* command : {logs, diagnostics}) command->fallthrough();

  // Stays below the last add_subcommand: a command registered after it would have a help screen
  // without this footer.
  lumo_cli::describeCommands(cli);

  try {
    // CLI11 reports help and version requests as exceptions that derive from ParseError. They must
    // be caught before it, or --help would be answered as a usage error with status 2.
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return cli.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "lumo-cli: %s\n", lumo_cli::usageError(cli, e).c_str());
    return exitUsage;
  }

  // Answers to --help, --version and usage errors leave no trace in the log.
  app::StartLogging("lumo-cli", false);
  // Checked for every command, so a refused environment stops even those that go on to build no
  // App.
  auto chosen = startOptions(global);
  if (auto* refused = std::get_if<std::string>(&chosen)) return usage(*refused);
  const app::StartOptions& start = std::get<app::StartOptions>(chosen);
  // Without arguments this returns the commands that were parsed. Only the name and process id are
  // logged, not the arguments.
  for (auto* command : cli.get_subcommands())
    app::LogInfo(fmt::format("cli: {} (pid {})", command->get_name(), ::getpid()));
  // Needs no App, so the logs can be shown even when a start-up would fail.
  if (logs->parsed()) return lumo_cli::runLogs(ctx, logsOptions, stdout);
  if (diagnostics->parsed())
    return lumo_cli::runDiagnostics(*offlineApp(start, app::GameFolder::AsIs), diagnosticsOptions, stdout);
  if (update->parsed()) return runUpdate(ctx, start, false, json, updateFlags);
  if (verify->parsed()) return runUpdate(ctx, start, true, json, updateFlags);
  if (clean->parsed()) {
    // The shared flag is copied over because CleanOptions has its own field, which no option
    // writes to directly.
    cleanOptions.json = json;
    return lumo_cli::runClean(ctx, *startApp(ctx, start, app::GameFolder::AsIs), cleanOptions);
  }
  if (uninstall->parsed()) {
    uninstallOptions.json = json;
    return lumo_cli::runUninstall(*offlineApp(start, app::GameFolder::AsIs), uninstallOptions);
  }
  // Stands before the packs branches because parsing "packs enable" marks packs as parsed too; the
  // other way round, every switch would print the list. Switching on starts with the service,
  // switching off works offline.
  if (enable->parsed()) return lumo_cli::runPackSwitch(ctx, *startApp(ctx, start), packID, true, json);
  if (disable->parsed()) return lumo_cli::runPackSwitch(ctx, *offlineApp(start), packID, false, json);
  if (packs->parsed() && offeredPackIDs) return printOfferedPackIDs(start);
  if (packs->parsed()) return runPacksList(ctx, start, json);
  if (repairAccess->parsed()) return runRepairAccess(start, repair);
  // Calls app::StartUp directly, as showConfig wants the whole start-up result and not just the
  // app inside it.
  if (configCmd->parsed()) return lumo_cli::showConfig(app::StartUp(ctx, start), json, stdout);
  // This line and the next three do not return. They are set before the matching branches run, so
  // the setting and topic are already registered when such a command fails.
  if (newsCmd->parsed()) lumo_cli::failuresConcern({"QUELTA_NEWS_URL", "", "news"});
  if (statusCmd->parsed()) lumo_cli::failuresConcern({"QUELTA_STATUS_URL", "", "status"});
  if (login->parsed()) lumo_cli::failuresConcern({"QUELTA_AUTH_URL", "", "sign-in"});
  if (selfUpdate->parsed()) lumo_cli::failuresConcern({"QUELTA_SELFUPDATE_URL", "", "self-update document"});
  if (newsCmd->parsed()) return lumo_cli::showNews(ctx, *startApp(ctx, start), json, stdout);
  if (statusCmd->parsed()) return lumo_cli::showStatus(ctx, *startApp(ctx, start), json, stdout);
  if (predownload->parsed()) {
    // Only "now" contacts the service. Changing the setting or showing the progress works offline,
    // and neither way creates a missing game folder.
    auto a = predownloadMode == "now" ? startApp(ctx, start, app::GameFolder::AsIs) : offlineApp(start, app::GameFolder::AsIs);
    return lumo_cli::runPredownload(ctx, *a, predownloadMode, json, stdout);
  }
  // No pointer was kept for this command because it has no flags, so it is looked up by name.
  if (cli.got_subcommand("activate")) return runActivate();
  if (migrate->parsed()) return lumo_cli::runMigrate(ctx, *startApp(ctx, start), migrateOptions, stdout);
  if (options->parsed()) return lumo_cli::runOptions(*options, *offlineApp(start));
  if (wineCommand->parsed()) return lumo_cli::runWine(*wineCommand, *offlineApp(start, app::GameFolder::AsIs));
  if (choices->server->parsed() || choices->multiClient->parsed())
    return lumo_cli::runChoices(*choices, *offlineApp(start));
  if (selfUpdate->parsed()) {
    auto a = startApp(ctx, start);
    // Set between start-up and the update, so that runSelfUpdate finds the file to replace already
    // chosen.
    a->LauncherFile = lumo_cli::launcherFileFor(launcherExe);
    return lumo_cli::runSelfUpdate(ctx, *a, checkOnly, json, stdout);
  }
  if (login->parsed()) return runLogin(ctx, start, account, passwordStdin, json);
  if (hwidCommand->parsed()) return runHwid(json);
  if (accountsCmd->parsed()) {
    // With neither add nor remove the action keeps its initial value, which covers both "accounts"
    // and "accounts list".
    if (accountsAdd->parsed()) accountsOptions.action = lumo_cli::AccountsOptions::Action::Add;
    if (accountsRemove->parsed()) accountsOptions.action = lumo_cli::AccountsOptions::Action::Remove;
    return lumo_cli::runAccounts(ctx, *offlineApp(start), accountsOptions);
  }
  if (play->parsed()) return runPlayCommand(ctx, start, playAccounts, playPasswordStdin, playOptions);
  // A missing command is already refused by the parse, so this is reached only by a command that
  // is registered above but has no branch here.
  return exitUsage;
}
