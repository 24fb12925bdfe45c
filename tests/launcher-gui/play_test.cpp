// Sign-in and play from the window: the real widgets against the in-process devserver (the
// demo accounts, sign-in over HTTPS) with the published demo game, whose Client.exe is the
// demo client. The clients run until the test ends them with SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <fstream>

#include "auth/auth.hpp"
#include "colours.hpp"
#include "e2e.hpp"
#include "gamepad_keys.hpp"
#include "gui_test.hpp"
#include "launcher.hpp"
#include "manifest/cache.hpp"
#include "settings_dialog.hpp"
#include "support/scoped_env.hpp"
#include "support/virtual_controller.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::waitUntil;
using namespace std::chrono_literals;

// Drives sign-in, launch and client exit through the real widgets, and reads the outcome from the
// labels, the PLAY button and the registry of running clients. A test calls open() to install the
// game, then press(), which only starts the work; pressEnded() waits until playBusy clears, and
// only then is the result final. The registry learns of a client's exit later still, so tests wait
// for that separately. Clients are real processes, and TearDown ends them while the window still
// exists.
std::string str(const QLabel* l) { return l->text().toStdString(); }
QColor colourOf(const QLabel* l) { return l->palette().color(QPalette::WindowText); }

// A run of equal texts counted once (the registry's change report repaints the same text).
std::vector<std::string> collapsed(const std::vector<std::string>& texts) {
  // Only neighbours are merged: "a", "a", "b", "a" becomes "a", "b", "a", so a text that comes
  // back later still counts.
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (out.empty() || out.back() != t) out.push_back(t);
  return out;
}

// Holds one server, one work folder and one window per test. The window is made by open() and not
// by SetUp, because tests choose the client mode and the sign-in address.
class PlayFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(e2e::demoGame().v1.empty());
    auto accounts = devserver::loadAccounts(std::string(QUELTA_SOURCE_DIR) +
                                            "/tools/lumo-devserver/demo-accounts.json");
    ASSERT_TRUE(accounts.has_value()) << accounts.error().text();
    // The server comes before the publishing step, since the manifest needs its address.
    auto started = devserver::Server::start({.root = work.file("tree"), .accounts = *accounts});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    baseUrl = server->url() + std::string(devserver::TreePrefix);
    // The call returns an error, so false means the game was published.
    ASSERT_FALSE(e2e::publishDemo(work.file("tree"), baseUrl, 1));
    // The launcher has to accept the devserver's own certificate for sign-in over HTTPS; the
    // bundle path is set before any window is made.
    env.set("QUELTA_CA_BUNDLE", work.write("ca.pem", server->certificatePem()));
    env.unset("LUMO_DEMO_CLIENT_SECONDS").unset("QUELTA_DEBUG");
  }

  // Asks each client to end and waits until the registry is empty before the window is destroyed.
  // The window may be missing when SetUp failed or a test never reached open().
  void TearDown() override {
    if (u) {
      for (const auto& c : u->app->Clients->List()) ::kill(c.PID, SIGTERM);
      EXPECT_TRUE(waitUntil([&] { return u->app->Clients->Count() == 0; }));
    }
    u.reset();
    if (server) server->stop();
  }

  // The window after its first update run, which installed the demo game.
  void open(bool multi = false, std::string authURL = "") {
    if (authURL.empty()) authURL = server->tlsUrl() + std::string(devserver::SignInPath);
    u = std::make_unique<ui>(testing::testApp(work.file("game"), baseUrl + "/manifest.json",
                                              work.file("cache"), authURL));
    u->multi = multi;
    u->open = [](const std::string&) {};
    // Set before the window is built, so that playTexts has each change of the button from the
    // start. Tests compare this list to see states that pass too quickly to be polled.
    u->onPlayText = [this](const QString& t) { playTexts.push_back(t.toStdString()); };
    u->buildWindow(windowTitle("production"), Artwork::embedded());
    u->mw->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(u->mw));
    // The flag is set by hand before startUpdate, as a caller of it does; updateDone then tells
    // when the run is over.
    u->updating = true;
    u->startUpdate(false);
    ASSERT_TRUE(waitUntil([&] { return u->updateDone; }, 60s));
    ASSERT_EQ(str(u->status), "Game files up to date");
  }

  // Returns as soon as the click is handled, so a test can still read the intermediate texts
  // before it lets the event loop run.
  void press(const QString& account, const QString& password) {
    u->username->setText(account);
    u->password->setText(password);
    QTest::mouseClick(u->playBtn, Qt::LeftButton);
  }
  bool pressEnded() {
    return waitUntil([&] { return !u->playBusy; }, 40s);
  }
  bool running(size_t n) {
    return waitUntil([&] { return u->app->Clients->Count() == n; });
  }
  // Only sends the signal. The account must match in case, and callers have to wait for the
  // registry or the message to see the exit.
  void endClient(const std::string& account) {
    for (const auto& c : u->app->Clients->List())
      if (c.Account == account) ::kill(c.PID, SIGTERM);
  }
  std::vector<std::string> signedInNames() const { return testing::signedInNames(*server); }

  // Members are destroyed in reverse order, so the work folder outlives the server and the window
  // that use files in it.
  quelta::testing::TempDir work;
  quelta::testing::ScopedEnv env;
  std::unique_ptr<devserver::Server> server;
  std::string baseUrl;
  std::unique_ptr<ui> u;
  std::vector<std::string> playTexts;
};

// The three cases share one window on purpose: each press after the first also proves that the
// refusal before it left PLAY usable.
TEST_F(PlayFlow, SignInFailuresShowTheirSentenceInRedAndPlayIsEnabledAgain) {
  open();
  const size_t threadsAtOpen = u->keptTaskThreads();
  struct Case {
    const char* account;
    const char* password;
    std::string want;
  };
  for (const Case& c : {Case{"demo", "wrong", "Unknown user or wrong password."},
                        Case{"banned", "banned", auth::Message(auth::ErrBanned)},
                        Case{"maintenance", "maintenance", auth::Message(auth::ErrMaintenance)}}) {
    SCOPED_TRACE(c.account);
    press(c.account, c.password);
    // Read before the event loop runs again, so the answer cannot have replaced this text yet.
    EXPECT_EQ(str(u->msg), "Checking credentials...");
    ASSERT_TRUE(pressEnded());
    EXPECT_EQ(str(u->msg), c.want);
    EXPECT_EQ(colourOf(u->msg), colours::red);
    EXPECT_TRUE(u->playEnabled);
    EXPECT_EQ(u->playText, "");
    EXPECT_FALSE(u->app->Clients->Busy()) << "the slot was given back";
  }
  // Without this, two equal sentences would let the cases above pass even if the errors were mixed
  // up.
  EXPECT_NE(auth::Message(auth::ErrBanned), auth::Message(auth::ErrMaintenance));
  EXPECT_EQ(u->app->Clients->Count(), 0u);
  // Three presses may add one kept thread at most; a thread kept for each would give three more.
  EXPECT_LE(u->keptTaskThreads(), threadsAtOpen + 1) << "only the last press's finished thread is kept";
}

TEST_F(PlayFlow, AfterARefusedPasswordTypingReplacesIt) {
  open();
  press("demo", "wrong");
  ASSERT_TRUE(pressEnded());
  ASSERT_EQ(str(u->msg), "Unknown user or wrong password.");
  EXPECT_EQ(u->mw->focusWidget(), u->password);
  // The whole refused password is selected, so typing "demo" gives "demo" and not "wrongdemo".
  EXPECT_EQ(u->password->selectedText(), "wrong");
  QTest::keyClicks(u->password, "demo");
  EXPECT_EQ(u->password->text(), "demo");
  EXPECT_EQ(u->username->text(), "demo");
}

// The server here never completes a sign-in, so only the shortened limit can end the press, well
// within the wait of pressEnded().
TEST_F(PlayFlow, StoppedServerGivesCouldNotReachTheServerWithinTheLimit) {
  testing::StoppedServer stopped;
  ASSERT_FALSE(stopped.tlsUrl.empty());
  open(false, stopped.tlsUrl + std::string(devserver::SignInPath));
  u->loginLimit = 500ms;
  press("demo", "demo");
  ASSERT_TRUE(pressEnded());
  EXPECT_EQ(str(u->msg), "Could not reach the server.");
  EXPECT_EQ(colourOf(u->msg), colours::red);
  EXPECT_TRUE(u->playEnabled);
}

// Follows one client from press to exit in single-client mode, where the button stays disabled and
// the window minimised for as long as the client runs.
TEST_F(PlayFlow, SingleClientPlaysMinimisedAndTheWindowComesBackWhenItExits) {
  open();
  // Both fields are padded with spaces: the sign-in must go through as "demo", while the password
  // field keeps what was typed.
  press("  demo  ", " demo ");
  EXPECT_EQ(u->playText, "Checking...");
  EXPECT_FALSE(u->playEnabled);
  ASSERT_TRUE(pressEnded()) << str(u->msg);
  ASSERT_EQ(u->app->Clients->Count(), 1u) << str(u->msg);
  // The empty text is the idle state. The button passes through it between the end of the launch
  // and "Playing...", so it belongs in the expected order.
  EXPECT_THAT(collapsed(playTexts), ElementsAre("Checking...", "Launching...", "", "Playing..."));
  EXPECT_THAT(signedInNames(), ElementsAre("demo")) << "spaces around the account are removed";
  EXPECT_TRUE(waitUntil([&] { return u->mw->isMinimized(); }));
  EXPECT_EQ(str(u->msg), "Playing - close the game to play again.");
  EXPECT_EQ(colourOf(u->msg), colours::green);
  EXPECT_EQ(u->playText, "Playing...");
  EXPECT_EQ(u->playBtn->accessibleName(), "Playing...");
  EXPECT_FALSE(u->playEnabled);
  EXPECT_THAT(str(u->status), MatchesRegex("In game: demo \\(since [0-2][0-9]:[0-5][0-9]\\)"));
  EXPECT_EQ(u->password->text(), " demo ") << "the edits are not cleared";

  // A second account cannot press PLAY in single-client mode.
  u->username->setText("alt");
  u->password->setText("alt");
  EXPECT_FALSE(u->playEnabled);
  QTest::mouseClick(u->playBtn, Qt::LeftButton);
  EXPECT_EQ(str(u->msg), "Playing - close the game to play again.");
  // The server's list has not grown, so the click on the disabled button sent no request.
  EXPECT_THAT(signedInNames(), ElementsAre("demo"));

  endClient("demo");
  ASSERT_TRUE(waitUntil([&] { return str(u->msg) == "demo's game closed."; }));
  EXPECT_EQ(colourOf(u->msg), colours::muted);
  // The window's return and the idle button may come after the message, so they are waited for
  // too.
  EXPECT_TRUE(waitUntil([&] { return !u->mw->isMinimized() && u->playText.isEmpty(); }));
  EXPECT_EQ(u->playBtn->accessibleName(), "PLAY");
  EXPECT_EQ(str(u->status), "Game files up to date");
  EXPECT_TRUE(u->playEnabled);
}

// In this mode the button goes back to idle after each launch, and only an account that is already
// running is refused.
TEST_F(PlayFlow, MultiClientRunsTwoAccountsAndRefusesTheSameAccountAgain) {
  open(true);
  press("demo", "demo");
  ASSERT_TRUE(pressEnded());
  ASSERT_TRUE(running(1)) << str(u->msg);
  EXPECT_EQ(str(u->msg), "demo is in game. Sign in again to play another account.");
  EXPECT_EQ(colourOf(u->msg), colours::green);
  EXPECT_EQ(u->playText, "") << "multi-client mode goes back to idle";
  EXPECT_TRUE(u->playEnabled);

  press("alt", "alt");
  ASSERT_TRUE(pressEnded());
  ASSERT_TRUE(running(2)) << str(u->msg);
  EXPECT_THAT(str(u->status),
              MatchesRegex("In game: demo \\(since [0-9:]{5}\\), alt \\(since [0-9:]{5}\\)"));

  // The capitals differ from the running "demo", so the comparison has to ignore case, while the
  // message repeats the name as typed. There is no wait here: the refusal comes within the click
  // itself.
  press("DEMO", "demo");
  EXPECT_EQ(str(u->msg), "DEMO is already playing.");
  EXPECT_EQ(colourOf(u->msg), colours::red);
  EXPECT_TRUE(u->playEnabled) << "a refusal leaves PLAY enabled";
  EXPECT_EQ(u->app->Clients->Count(), 2u);

  endClient("alt");
  ASSERT_TRUE(waitUntil([&] { return str(u->msg) == "alt's game closed."; }));
  EXPECT_TRUE(waitUntil([&] { return u->app->Clients->Count() == 1; }));
  // The window is only brought back when the last client has gone.
  EXPECT_TRUE(u->mw->isMinimized()) << "one client still runs";
}

TEST_F(PlayFlow, ClientChangedAfterTheUpdateIsNotStarted) {
  open();
  // Appending a few bytes is enough to give the file another digest than the one the update
  // checked.
  std::ofstream(work.file("game/Client.exe"), std::ios::app) << "changed";
  press("demo", "demo");
  ASSERT_TRUE(pressEnded());
  EXPECT_EQ(str(u->msg),
            "Could not start the game: the game files were modified after the update check - run "
            "Verify & repair before playing");
  EXPECT_EQ(colourOf(u->msg), colours::red);
  // A refused launch must leave neither a client in the registry nor a slot taken, or the next
  // press would be blocked.
  EXPECT_EQ(u->app->Clients->Count(), 0u);
  EXPECT_FALSE(u->app->Clients->Busy());
  EXPECT_FALSE(u->mw->isMinimized());
  EXPECT_TRUE(u->playEnabled);
}

// With the account empty, Enter must do nothing at all: no message, no change of the button and no
// slot taken. Filling it makes the same kind of key press start the sign-in.
TEST_F(PlayFlow, EnterInAnEditPressesPlayOnlyWhenBothAreFilled) {
  open();
  u->password->setText("demo");
  QTest::keyClick(u->password, Qt::Key_Return);
  EXPECT_EQ(str(u->msg), "");
  EXPECT_THAT(playTexts, IsEmpty());
  EXPECT_FALSE(u->app->Clients->Busy());

  u->username->setText("demo");
  QTest::keyClick(u->username, Qt::Key_Enter);
  EXPECT_EQ(str(u->msg), "Checking credentials...");
  ASSERT_TRUE(pressEnded());
  EXPECT_TRUE(running(1)) << str(u->msg);
}

// A controller alone (SDL's virtual one) moves through the window and signs in; the texts
// come as Steam's on-screen keyboard types them, as key presses into the focused field.
TEST_F(PlayFlow, GamepadMovesThroughTheWindowOpensAndClosesTheSettingsAndPressesPlay) {
  open();
  auto reader = app::GamepadReader::open();
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  // The callback is what the Start button runs. It calls onPlay directly, without a click on the
  // PLAY button.
  GamepadKeys keys(
      std::move(*reader), [this] { u->onPlay(); }, nullptr);
  quelta::testing::VirtualController pad;
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  // The virtual controller is noticed through the event loop, so input sent before this point
  // could be lost.
  ASSERT_TRUE(waitUntil([&] { return keys.controllers() == 1; }, 5s));
  int settingsOpened = 0;
  // Wraps the real dialog in a counter, so that the test can tell one opening from several.
  u->openSettings = [&] {
    ++settingsOpened;
    openSettings(*u);
  };
  u->mw->activateWindow();
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == u->username; }));
  // Controller input reaches the widgets only while events are handled, so each press is followed
  // by a wait for the expected focus and not by a plain check.
  auto focusAfter = [&](SDL_GameControllerButton b, QWidget* expected) {
    pad.press({b});
    return waitUntil([&] { return QApplication::focusWidget() == expected; }, 5s);
  };

  QTest::keyClicks(QApplication::focusWidget(), "demo");
  ASSERT_TRUE(focusAfter(SDL_CONTROLLER_BUTTON_DPAD_DOWN, u->password));
  QTest::keyClicks(QApplication::focusWidget(), "demo");
  ASSERT_TRUE(focusAfter(SDL_CONTROLLER_BUTTON_DPAD_DOWN, u->playBtn));
  ASSERT_TRUE(focusAfter(SDL_CONTROLLER_BUTTON_DPAD_UP, u->password));
  // The cursor stands at 4 after "demo" is typed, so two steps to the left leave it at 2.
  pad.press({SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_LEFT});
  EXPECT_TRUE(waitUntil([&] { return u->password->cursorPosition() == 2; }, 5s));

  // Down past PLAY and the two links to the settings; A opens them, B closes them again.
  for (int i = 0; i < 4; ++i) pad.press({SDL_CONTROLLER_BUTTON_DPAD_DOWN});
  ASSERT_TRUE(waitUntil(
      [&] {
        return QApplication::focusWidget() != nullptr &&
               QApplication::focusWidget()->toolTip() == "Settings";
      },
      5s));
  bool dialogSeen = false;
  // The dialog may run its own event loop and hold up the code below, so a timer presses the
  // buttons from inside that loop. dialogSeen makes it act once only.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() == nullptr || dialogSeen) return;
    dialogSeen = true;
    pad.press({SDL_CONTROLLER_BUTTON_START});  // no PLAY while the dialog is open
    pad.press({SDL_CONTROLLER_BUTTON_B});
  });
  closer.start(20);
  pad.press({SDL_CONTROLLER_BUTTON_A});
  ASSERT_TRUE(
      waitUntil([&] { return dialogSeen && QApplication::activeModalWidget() == nullptr; }, 10s));
  closer.stop();
  EXPECT_EQ(settingsOpened, 1);
  // Start was pressed while the dialog was open, so an empty list proves that it did not reach
  // PLAY.
  EXPECT_THAT(playTexts, IsEmpty());

  pad.press({SDL_CONTROLLER_BUTTON_START});
  ASSERT_TRUE(waitUntil([&] { return !playTexts.empty(); }, 5s));
  ASSERT_TRUE(pressEnded());
  EXPECT_TRUE(running(1)) << str(u->msg);
  EXPECT_THAT(signedInNames(), ElementsAre("demo"));
}

// Sends Space to the button itself, and checks that the accessible name follows the shown text, as
// a screen reader needs.
TEST_F(PlayFlow, SpaceOnPlayPressesIt) {
  open(true);
  u->username->setText("demo");
  u->password->setText("demo");
  EXPECT_EQ(u->playBtn->focusPolicy(), Qt::StrongFocus);
  QTest::keyClick(u->playBtn, Qt::Key_Space);
  EXPECT_EQ(u->playText, "Checking...");
  EXPECT_EQ(u->playBtn->accessibleName(), "Checking...");
  ASSERT_TRUE(pressEnded());
  EXPECT_TRUE(running(1)) << str(u->msg);
}

// A close request must be refused and turned into minimising while a client runs.
TEST_F(PlayFlow, CloseIsRefusedWhileAClientRunsAndAllowedOnceItExited) {
  open();
  press("demo", "demo");
  ASSERT_TRUE(pressEnded());
  ASSERT_TRUE(running(1)) << str(u->msg);
  // The window minimised itself at launch. It is restored first, so that the later minimising can
  // only come from the refused close.
  u->bringForward();
  ASSERT_TRUE(waitUntil([&] { return !u->mw->isMinimized(); }));
  EXPECT_FALSE(u->mw->close());
  EXPECT_TRUE(waitUntil([&] { return u->mw->isMinimized(); }));
  EXPECT_TRUE(u->mw->isVisible());
  EXPECT_EQ(str(u->msg), "The launcher stays in the taskbar while the game runs.");

  endClient("demo");
  ASSERT_TRUE(running(0));
  // The registry can be empty before the window has handled the exit; waiting for the message
  // makes sure that the second close meets the finished state.
  ASSERT_TRUE(waitUntil([&] { return str(u->msg) == "demo's game closed."; }));
  EXPECT_TRUE(u->mw->close());
}

// The exit of a client normally puts the update result back in the status line, which must not
// happen while an update is writing its own progress there.
TEST_F(PlayFlow, ClientExitDuringAnUpdateLeavesTheUpdatesStatus) {
  open();
  press("demo", "demo");
  ASSERT_TRUE(pressEnded());
  ASSERT_TRUE(running(1)) << str(u->msg);
  // A run in progress, as the settings dialog starts one.
  u->updating = true;
  u->onProgress({.Message = "Checking for updates..."});
  endClient("demo");
  ASSERT_TRUE(waitUntil([&] { return str(u->msg) == "demo's game closed."; }));
  // Gives a late repaint after the exit the time to do damage before the status is read.
  testing::spin(100ms);
  EXPECT_EQ(str(u->status), "Checking for updates...");
  EXPECT_EQ(u->playText, "");
}

// Hashing a large file takes long enough to show whether the check runs on the window's thread: if
// it did, no timer could fire meanwhile.
TEST_F(PlayFlow, TheWindowGoesOnAnsweringWhileALargeClientIsChecked) {
  open();
  // A client of 256 MiB announced with its digest: the launch reads all of it first.
  std::string exe = work.file("game/Client.exe");
  {
    // The zeros go after the client's own bytes, so the file can still be started. The inner block
    // closes the stream, so that all is written before the file is hashed.
    std::ofstream out(exe, std::ios::binary | std::ios::app);
    const std::string mebibyte(1 << 20, '\0');
    for (int i = 0; i < 256; ++i) out << mebibyte;
  }
  auto digest = manifest::HashFile(exe);
  ASSERT_TRUE(digest.has_value()) << digest.error().text();
  manifest::Manifest announced;
  // Announces the enlarged file's digest. Without it the launch would refuse the client as
  // modified after the update check.
  announced.Files = {{.Path = "Client.exe", .SHA256 = *digest, .Size = 0, .URL = "u", .Deltas = {}}};
  u->app->noteManifest(&announced);

  // Counts the ticks of a timer on the window thread while PLAY reads "Launching...".
  bool launching = false;
  int ticksWhileLaunching = 0;
  // Takes the place of the recorder set by open(), so playTexts gets no further entries in this
  // test.
  u->onPlayText = [&](const QString& t) { launching = t == "Launching..."; };
  QTimer timer;
  timer.setInterval(5);
  // The timer belongs to the window's thread, so it can only tick when that thread returns to its
  // event loop.
  QObject::connect(&timer, &QTimer::timeout, [&] { ticksWhileLaunching += launching ? 1 : 0; });
  timer.start();
  press("demo", "demo");
  ASSERT_TRUE(pressEnded()) << str(u->msg);
  ASSERT_EQ(u->app->Clients->Count(), 1u) << str(u->msg);
  EXPECT_EQ(u->app->measured(), *digest) << "the launch checked the large client";
  // More than one tick is asked for, since a single one could fall at the edge of the launch.
  EXPECT_GT(ticksWhileLaunching, 1) << "the window thread was held while the client was checked";
}

}  // namespace
}  // namespace quelta::gui
