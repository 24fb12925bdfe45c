// Folder access: the probe, the elevated grant, the declined marker and the reason codes.
// The permission cases run the code as an unprivileged user in a child process; the stand-in
// pkexec hands the grant to the test program, which runs the real setfacl as root.
#include "app/migrate/access.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/app.hpp"
#include "core/files.hpp"
#include "support/as_user.hpp"
#include "support/elevation_broker.hpp"
#include "support/read_only_mount.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

namespace fs = std::filesystem;
using quelta::testing::ElevationBroker;
using quelta::testing::ReadOnlyMount;
using quelta::testing::runAsUser;
using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
using quelta::testing::TestGid;
using quelta::testing::TestUid;
using Answer = ElevationBroker::Answer;

// The reason is the migration code plus a suffix for the kind of its cause: EACCES adds "-denied",
// ENOENT adds "-missing", EBUSY or no cause adds nothing. The code is found through outer wrapping
// too; an error without one is "other", even when its kind is known.
TEST(ReasonCode, FromTheMigrationErrorAndTheKindOfItsCause) {
  Error denied = Error::system(EACCES, "rename", "/g/LUpdater.exe");
  Error missing = Error::system(ENOENT, "rename", "/g/LUpdater.exe");
  Error busy = Error::system(EBUSY, "rename", "/g/LUpdater.exe");
  struct Case {
    Error err;
    std::string reason;
  } cases[] = {
      {migrateError("readonly", denied), "readonly-denied"},
      {migrateError("move", missing), "move-missing"},
      {migrateError("probe", busy), "probe"},
      {migrateError("clean"), "clean"},
      {wrapf(migrateError("readonly-declined", wrapf(denied, "probe")), "migrate"),
       "readonly-declined-denied"},
      {denied, "other"},
      {Error(), "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(reasonCode(c.err), c.reason) << c.err.text();
}

TEST(MigrateError, TextIsTheCodeAndTheCauseWhichStaysReachable) {
  Error cause = Error::system(EACCES, "rename", "/g/LUpdater.exe");
  Error err = migrateError("readonly", cause);
  EXPECT_EQ(err.text(), "readonly: rename /g/LUpdater.exe: permission denied");
  // The cause has to survive as an error and not only as text, since isPermission looks through
  // the code to the EACCES below it.
  EXPECT_TRUE(err.cause().sameAs(cause));
  EXPECT_TRUE(isPermission(err));
  EXPECT_EQ(migrateError("clean").text(), "clean");
  // A further wrap keeps the code, while a plain system error has none to give.
  EXPECT_EQ(migrateCode(wrapf(err, "x")), "readonly");
  EXPECT_EQ(migrateCode(cause), std::nullopt);
}

TEST(ExitCodeErr, TextAndRecognitionThroughWrapping) {
  Error err = exitCodeErr("setfacl", 2);
  EXPECT_EQ(err.text(), "setfacl exited with 2");
  EXPECT_TRUE(isExitCodeErr(wrapf(err, "grant")));
  // An ordinary error with the very same words is not recognised, so callers cannot build one from
  // text.
  EXPECT_FALSE(isExitCodeErr(Error::make("setfacl exited with 2")));
}

TEST(AccessFixCommand, QuotesTheFolderForTheShell) {
  TempDir dir;
  std::string folder = dir.file("Lumo Quelta's game");
  fs::create_directory(folder);
  // Within single quotes an apostrophe has to close the quote, add an escaped one and open it
  // again, so Quelta's becomes Quelta'\''s. The expected path is canonical because the command
  // names the resolved folder, which differs when the temporary folder lies behind a symlink.
  EXPECT_EQ(
      accessFixCommand(folder),
      fmt::format("sudo setfacl -R -P -m u:{0}:rwX,d:u:{0}:rwX -- '{1}/Lumo Quelta'\\''s game'",
                  ::getuid(), fs::canonical(dir.path()).string()));
}

TEST(RestoreProbe, PutsBackAFileLeftUnderTheProbeName) {
  TempDir dir;
  // The probe renames the updater away and back; a run cut off between the two renames leaves only
  // this name.
  dir.write("LUpdater.exe.migrate-probe", "old updater");
  restoreProbe(dir.path(), "LUpdater.exe");
  EXPECT_EQ(dir.read("LUpdater.exe"), "old updater");
  EXPECT_FALSE(dir.exists("LUpdater.exe.migrate-probe"));
  // Both present: nothing is overwritten.
  dir.write("LUpdater.exe.migrate-probe", "other");
  restoreProbe(dir.path(), "LUpdater.exe");
  EXPECT_EQ(dir.read("LUpdater.exe"), "old updater");
  EXPECT_TRUE(dir.exists("LUpdater.exe.migrate-probe"));
}

// The player's machine for one case: a home open to the test user, the game folder (owned by
// root unless the case gives it to the user), and the user's own configuration folder.
class EnsureWritable : public ::testing::Test {
 public:
  void SetUp() override {
    ::chmod(home.path().c_str(), 0755);
    fs::create_directories(game);
    fs::create_directories(config);
    // Giving a folder to another user needs root. Without it this fatal failure in SetUp keeps the
    // test body from running.
    ASSERT_EQ(::chown(config.c_str(), TestUid, TestGid), 0);
    // The declined marker is written below this folder, so the tests neither see nor change the
    // real user's marker.
    env.set("XDG_CONFIG_HOME", config);
    // Tries one ACL entry on a scratch file to learn whether the file system takes them; cases
    // that need a real grant are skipped when it does not.
    std::string probe = home.write("acl-probe", "");
    aclsWork = quelta::testing::Subprocess::run({"/usr/bin/setfacl", "-m", "u:4242:rw", probe}, {})
                   .exitCode == 0;
  }
  // Runs before the members are destroyed, so the flag is gone by the time the temporary folder is
  // cleaned up. Not even root can delete an immutable file.
  void TearDown() override { clearImmutable(); }
  // Does nothing unless a case has set the flag, so it can be called before each case and once
  // more at the end.
  void clearImmutable() {
    if (immutable)
      quelta::testing::Subprocess::run({"/usr/bin/chattr", "-i", game + "/LUpdater.exe"}, {});
    immutable = false;
  }

  // ensureWritable as the test user: "ok", or the reason and the error's text.
  std::string ensureAsUser(const std::string& program, bool allow,
                           std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    // The callback runs in the child process, so the App it builds ends there and only the
    // returned string reaches the test. That is why the error is flattened to "reason | text"
    // here.
    return runAsUser(TestUid, TestGid, [&] {
      App a;
      a.AllowElevation = allow;
      a.Limits.elevationWait = wait;
      a.ElevationProgram = program;
      Error err = ensureWritable(a, game);
      return err ? reasonCode(err) + " | " + err.text() : std::string("ok");
    });
  }
  std::string reasonOf(const std::string& outcome) {
    // For "ok" there is no separator: find gives npos and substr keeps the whole string.
    return outcome.substr(0, outcome.find(" | "));
  }
  bool markerWritten() const {
    return fs::exists(config + "/LumoQuelta/migrate-elevation-declined");
  }

  // Members are initialised in the order declared. The paths of game and config come from home, so
  // home has to stay above them.
  TempDir home;
  std::string game = home.file("game");
  std::string config = home.file("config");
  ScopedEnv env;
  bool immutable = false;
  bool aclsWork = false;
};

// Reports one table row as skipped and lets the loop go on; GTEST_SKIP would leave the whole test
// and drop the rows after it.
void skipCase(const std::string& name, const char* why) {
  std::printf("[  SKIPPED ] %s: %s\n", name.c_str(), why);
}

// Asks as the test user, because root would pass the permission checks anyway. Both must hold: the
// existing file can be written and a new one can be created beside it.
bool canWriteAsUser(const std::string& dir, const std::string& file) {
  return runAsUser(TestUid, TestGid, [&] {
           // access() goes by the real user id, so the child needs the test user as its real id
           // and not just as its effective one.
           bool fileOk = ::access(file.c_str(), W_OK) == 0;
           auto tmp = files::TempFile::create(dir, ".x-*.tmp");
           return fileOk && tmp ? "yes" : "no";
         }) == "yes";
}

TEST_F(EnsureWritable, OutcomesOfProbeGrantAndPrompt) {
  enum class Folder { Users, Roots, ReadOnlyMount, ImmutableUpdater, InterruptedProbe };
  struct Case {
    std::string name;
    Folder folder;
    Answer answer;
    bool allow;
    std::string reason;  // "ok" for no error
    // Counts calls that reach the broker. A row with its own program expects 0, even if that
    // program was started.
    size_t calls;
    bool marker;
    // Runs after the common checks while the broker and the folder still exist, so it can make a
    // second attempt and count prompts again.
    std::function<void(EnsureWritable&, ElevationBroker&)> then;
    std::string program = "";  // instead of the stand-in
    std::chrono::milliseconds wait = std::chrono::seconds(60);
  };
  // A tool still running when the wait ends (its late answer, a dismissed prompt, must not count).
  std::string slow = home.write("slow-pkexec", "#!/bin/sh\nsleep 2\nexit 126\n");
  ::chmod(slow.c_str(), 0755);
  const std::vector<Case> cases = {
      {"writable: two renames, no tool", Folder::Users, Answer::Run, true, "ok", 0, false, nullptr},
      {"interrupted probe restored first", Folder::InterruptedProbe, Answer::Run, true, "ok", 0,
       false, nullptr},
      {"read-only mount: not a matter of rights, no prompt", Folder::ReadOnlyMount, Answer::Run,
       true, "probe", 0, false, nullptr},
      {"elevation not allowed: no prompt, no marker", Folder::Roots, Answer::Run, false,
       "readonly-denied", 0, false, nullptr},
      {"declined: marker, and no prompt the next time", Folder::Roots, Answer::Decline, true,
       "readonly-declined-denied", 1, true,
       [](EnsureWritable& t, ElevationBroker& broker) {
         // The marker left by the first run suppresses the prompt. The count therefore stays at 1,
         // and the reason loses "declined" because nobody was asked this time.
         EXPECT_EQ(t.reasonOf(t.ensureAsUser(broker.program(), true)), "readonly-denied");
         EXPECT_EQ(broker.calls().size(), 1u);
         auto dir = fs::status(t.config + "/LumoQuelta");
         auto marker = fs::status(t.config + "/LumoQuelta/migrate-elevation-declined");
         EXPECT_EQ(dir.permissions(), static_cast<fs::perms>(0755));
         EXPECT_EQ(marker.permissions(), static_cast<fs::perms>(0644));
         // The marker's presence is all that counts; it has no content.
         EXPECT_EQ(fs::file_size(t.config + "/LumoQuelta/migrate-elevation-declined"), 0u);
       }},
      {"not authorised: grant, no marker", Folder::Roots, Answer::NotAuthorised, true, "grant", 1,
       false, nullptr},
      {"pkexec missing: grant", Folder::Roots, Answer::Run, true, "grant-missing", 0, false,
       nullptr, "/nonexistent/pkexec"},
      {"tool outlives the wait: the probe decides", Folder::Roots, Answer::Run, true,
       "readonly-after-grant-denied", 0, false, nullptr, slow, std::chrono::milliseconds(200)},
      {"accepted and fixed: later files writable too", Folder::Roots, Answer::Run, true, "ok", 1,
       false,
       [](EnsureWritable& t, ElevationBroker& broker) {
         // -P keeps the recursion from following symlinks out of the game folder, and X gives
         // execute only to folders and to files that already have it. The "d:" entry is the
         // default that files created later inherit.
         EXPECT_EQ(broker.calls()[0],
                   (std::vector<std::string>{"/usr/bin/setfacl", "-R", "-P", "-m",
                                             fmt::format("u:{0}:rwX,d:u:{0}:rwX", TestUid), "--",
                                             fs::canonical(t.game).string()}));
         // Made by root after the grant, so the test user can write here only through the
         // inherited default entries.
         fs::create_directories(t.game + "/data/new");
         std::ofstream(t.game + "/data/new/later.bin") << "x";
         EXPECT_TRUE(canWriteAsUser(t.game + "/data/new", t.game + "/data/new/later.bin"));
       }},
      {"accepted, still unwritable", Folder::ImmutableUpdater, Answer::Run, true,
       "readonly-after-grant-denied", 1, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before remove_all, which would fail on an updater the previous case left
    // immutable.
    clearImmutable();
    fs::remove_all(game);
    // A marker left by an earlier case would suppress the prompt this one expects.
    fs::remove_all(config + "/LumoQuelta");
    fs::create_directories(game);
    // Filled by one kind of folder only. It goes out of scope at the end of the round, before the
    // next one deletes the game folder.
    std::optional<ReadOnlyMount> mount;
    // Only rows whose grant is really carried out need ACLs. Rows that decline, lack the tool or
    // never reach the broker run on any file system.
    if (c.answer == Answer::Run && c.calls > 0 && !aclsWork) {
      skipCase(c.name, "the file system has no ACLs");
      continue;
    }
    switch (c.folder) {
      case Folder::Users:
      case Folder::Roots:
        std::ofstream(game + "/LUpdater.exe") << "old updater";
        break;
      case Folder::InterruptedProbe:
        std::ofstream(game + "/LUpdater.exe.migrate-probe") << "old updater";
        // The test does the restoring itself, so ensureWritable below already finds the updater in
        // place.
        restoreProbe(game, "LUpdater.exe");
        break;
      case Folder::ReadOnlyMount:
        std::ofstream(game + "/LUpdater.exe") << "old updater";
        ::chmod(game.c_str(), 0777);  // open to every user: only the mount stops a write
        // Mounted only after the updater is written, since root could not create it afterwards
        // either.
        mount.emplace(game);
        if (!mount->ok()) {
          skipCase(c.name, "cannot mount a folder read-only here");
          continue;
        }
        break;
      case Folder::ImmutableUpdater:
        std::ofstream(game + "/LUpdater.exe") << "old updater";
        // The flag stops a rename whatever the access rights say, so the probe still fails once
        // the grant has been accepted.
        immutable =
            quelta::testing::Subprocess::run({"/usr/bin/chattr", "+i", game + "/LUpdater.exe"}, {})
                .exitCode == 0;
        if (!immutable) {
          skipCase(c.name, "chattr +i is refused here");
          continue;
        }
        break;
    }
    // Only the folder changes hands; the updater in it stays root's. That is enough for the probe,
    // as a rename needs write permission on the folder and not on the file.
    if (c.folder == Folder::Users || c.folder == Folder::InterruptedProbe) {
      ASSERT_EQ(::chown(game.c_str(), TestUid, TestGid), 0);
    }
    // A new broker for each row, so calls() never includes prompts of an earlier one.
    ElevationBroker broker(c.answer);
    std::string outcome =
        ensureAsUser(c.program.empty() ? broker.program() : c.program, c.allow, c.wait);
    EXPECT_EQ(reasonOf(outcome), c.reason) << outcome;
    EXPECT_EQ(broker.calls().size(), c.calls);
    EXPECT_EQ(markerWritten(), c.marker);
    // Holds for failures as well: no outcome may leave the updater missing or under the probe
    // name.
    EXPECT_TRUE(fs::exists(game + "/LUpdater.exe"));
    EXPECT_FALSE(fs::exists(game + "/LUpdater.exe.migrate-probe"));
    if (c.then) c.then(*this, broker);
  }
}

// As root no grant is needed or asked for: the probe alone decides.
TEST(EnsureWritableAsRoot, TheProbeAloneDecides) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir home;
  ElevationBroker broker(Answer::Run);
  App a;
  a.AllowElevation = true;
  a.ElevationProgram = broker.program();
  home.write("game/LUpdater.exe", "old updater");
  EXPECT_FALSE(ensureWritable(a, home.file("game")));
  fs::create_directory(home.file("mounted"));
  ReadOnlyMount mount(home.file("mounted"));
  if (!mount.ok()) GTEST_SKIP() << "cannot mount a folder read-only here";
  // In the table an ordinary user gets "probe" for a read-only mount; root gets this code although
  // no grant was tried. There is no suffix, as the cause is neither denied nor missing.
  EXPECT_EQ(reasonCode(ensureWritable(a, home.file("mounted"))), "readonly-after-grant");
  // One broker served both calls, so an empty list shows that neither asked for a grant.
  EXPECT_TRUE(broker.calls().empty());
}

}  // namespace
}  // namespace quelta::app
