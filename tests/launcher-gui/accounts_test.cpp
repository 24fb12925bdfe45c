// Saved accounts on the sign-in card: the real widgets against the in-process devserver and a
// real GNOME Keyring daemon (or a stand-in that never answers) on the test program's own
// session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "app/accounts.hpp"
#include "e2e.hpp"
#include "gui_test.hpp"
#include "launcher.hpp"
#include "modals.hpp"
#include "support/scoped_env.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using quelta::testing::SecretServiceBus;
using quelta::testing::Subprocess;
using testing::sessionBus;
using testing::waitUntil;
using namespace std::chrono_literals;

// The server accepts these accounts and saveAll stores the same ones, so a saved password is also
// one that signs in. Their order is the one that the arrow keys step through below.
const std::vector<devserver::Account> players = {
    {.Username = "Alice", .Password = "pw-Alice-5q8x", .AuthID = 21},
    {.Username = "Bob", .Password = "pw-Bob-9k2m", .AuthID = 22},
    {.Username = "Carol", .Password = "pw-Carol-3j7v", .AuthID = 23},
};

std::string str(const QLabel* l) { return l->text().toStdString(); }
std::string str(const QLineEdit* e) { return e->text().toStdString(); }

// Each test gets its own folder, server and published demo game, while the session bus is shared
// by the whole program. A test calls open, presses Play and waits with pressEnded; close followed
// by open stands for a restart, because the folders stay and only the window and its App are new.
class SavedAccountsCard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(sessionBus().address.empty()) << sessionBus().error;
    // The bus outlives the test, so the provider is put in place here and taken out again in
    // TearDown.
    ASSERT_TRUE(sessionBus().replaceProvider(SecretServiceBus::Provider::GnomeKeyring)) << sessionBus().error;
    ASSERT_FALSE(e2e::demoGame().v1.empty());
    // The server has to run before publishing, because the demo game is published with its
    // address.
    auto started = devserver::Server::start({.root = work.file("tree"), .accounts = players});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    baseUrl = server->url() + std::string(devserver::TreePrefix);
    ASSERT_FALSE(e2e::publishDemo(work.file("tree"), baseUrl, 1));
    // Sign-in goes to the server's TLS address, so its certificate is written out and named here
    // before any App is made.
    env.set("QUELTA_CA_BUNDLE", work.write("ca.pem", server->certificatePem()));
    // The clients run until close() ends them.
    env.unset("LUMO_DEMO_CLIENT_SECONDS").unset("QUELTA_DEBUG");
  }
  // GoogleTest also calls this after a failed SetUp, so there may be no window and no server yet.
  // The clients end first, while their server is still up.
  void TearDown() override {
    close();
    if (server) server->stop();
    EXPECT_TRUE(sessionBus().replaceProvider(SecretServiceBus::Provider::None));
  }

  // Each call makes a new App over the same game and cache folders, so what one saved there is
  // there for the next.
  std::shared_ptr<app::App> application() {
    return testing::testApp(work.file("game"), baseUrl + "/manifest.json", work.file("cache"),
                            server->tlsUrl() + std::string(devserver::SignInPath));
  }
  // The window after its first update run; startAccount as --account names it.
  void open(const std::string& startAccount = "") {
    u = std::make_unique<ui>(application());
    u->multi = true;
    u->open = [](const std::string&) {};
    u->startAccount = startAccount;
    u->buildWindow(windowTitle("production"), Artwork::embedded());
    u->mw->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(u->mw));
    u->updating = true;
    u->startUpdate(false);
    // A failed ASSERT in here leaves only open, not the test that called it.
    ASSERT_TRUE(waitUntil([&] { return u->updateDone; }, 60s));
  }
  void close() {
    if (!u) return;
    // SIGTERM only asks. The window is kept until the App has counted its last client out, and
    // then dropped; a second call finds no window and returns.
    for (const auto& c : u->app->Clients->List()) ::kill(c.PID, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return u->app->Clients->Count() == 0; }));
    u.reset();
  }
  bool pressEnded() {
    // Call it after the press: while playBusy is not set this returns true at once.
    return waitUntil([&] { return !u->playBusy; }, 40s);
  }
  // Each account with its password in the keyring, as `lumo-cli accounts add --remember` saves it.
  void saveAll() {
    // Uses an App of its own, so call it before open for the window to find the accounts already
    // saved.
    app::Accounts accounts(*application());
    for (const auto& p : players) {
      auto saved = accounts.Add(background(), p.Username, true, p.Password);
      // Add can succeed and still have something to say in Sentence, so both are checked before
      // the test relies on the saved password.
      ASSERT_TRUE(saved && saved->Sentence.empty());
    }
  }
  std::string lookup(const std::string& account) const {
    // Asks the keyring through another program, so the answer does not depend on the launcher's
    // own code. An empty string means that nothing is saved.
    return Subprocess::run({"/usr/bin/secret-tool", "lookup", "application", "lumo-quelta-launcher", "environment",
                            "production", "account", account},
                           sessionBus().environment(), 20s)
        .out;
  }
  std::vector<std::string> signedInNames() const { return testing::signedInNames(*server); }

  // Members are destroyed in reverse order, so the folder declared first is removed last, after
  // the window and the server that use it.
  quelta::testing::TempDir work;
  quelta::testing::ScopedEnv env;
  std::unique_ptr<devserver::Server> server;
  std::string baseUrl;
  std::unique_ptr<ui> u;
};

TEST_F(SavedAccountsCard, ARememberedPasswordIsOfferedAfterARestartAndPlaySignsInWithoutTyping) {
  open();
  EXPECT_EQ(str(u->username), "") << "nothing saved yet";
  u->username->setText("Alice");
  u->password->setText("pw-Alice-5q8x");
  u->password->setFocus();
  QTest::keyClick(u->password, Qt::Key_R, Qt::AltModifier);
  EXPECT_TRUE(u->remember->isChecked()) << "Alt+R ticks the box";
  // The shortcut must tick the box without taking the cursor out of the password field.
  EXPECT_TRUE(u->password->hasFocus());
  QTest::mouseClick(u->playBtn, Qt::LeftButton);
  ASSERT_TRUE(pressEnded());
  EXPECT_THAT(str(u->msg), HasSubstr("Alice is in game."));
  EXPECT_EQ(lookup("Alice"), "pw-Alice-5q8x");
  close();

  open();
  EXPECT_EQ(str(u->username), "Alice") << "the last used account is selected";
  // The field itself stays empty; only the placeholder says that a password is saved, and Play is
  // enabled all the same.
  EXPECT_EQ(str(u->password), "");
  EXPECT_EQ(u->password->placeholderText().toStdString(), "Saved password");
  EXPECT_TRUE(u->remember->isChecked());
  EXPECT_TRUE(u->playEnabled);
  QTest::keyClick(u->username, Qt::Key_Return);
  ASSERT_TRUE(pressEnded());
  EXPECT_THAT(str(u->msg), HasSubstr("Alice is in game."));
  // The first sign-in used the typed password and the second the one from the keyring; the server
  // has seen both.
  EXPECT_EQ(signedInNames(), (std::vector<std::string>{"Alice", "Alice"}));

  // Unticking forgets the saved password at once.
  QTest::mouseClick(u->remember, Qt::LeftButton);
  // The click returns before the keyring has necessarily dropped the item, so the test asks again
  // until it is gone.
  EXPECT_TRUE(waitUntil([&] { return lookup("Alice").empty(); }));
  EXPECT_TRUE(waitUntil([&] { return u->password->placeholderText() == "Password"; }));
  EXPECT_FALSE(u->playEnabled);

  // Searches everything the launcher wrote in plain text for the password, which may be in the
  // keyring only. The tree folder is left out because it is the server's root and not the
  // launcher's.
  for (const auto& [path, content] : e2e::filesBelow(work.path()))
    if (path.find("tree/") != 0) {
      EXPECT_THAT(content, Not(HasSubstr("pw-Alice-5q8x"))) << path;
    }
}

TEST_F(SavedAccountsCard, UpAndDownStepThroughThreeAccountsAndDeleteForgetsOneAfterAQuestion) {
  saveAll();
  open("bob");
  EXPECT_EQ(str(u->username), "Bob") << "--account selects the saved spelling";
  struct Step {
    Qt::Key key;
    const char* shown;
  } steps[] = {{Qt::Key_Down, "Carol"}, {Qt::Key_Down, "Alice"}, {Qt::Key_Down, "Bob"},
               {Qt::Key_Up, "Alice"},   {Qt::Key_Up, "Carol"},   {Qt::Key_Up, "Bob"}};
  // From Bob, Down gives Carol, wraps to Alice and returns to Bob; Up gives Alice, wraps to Carol
  // and ends on Bob. Both wraps are covered, and the deletion below relies on Bob being shown.
  for (const auto& step : steps) {
    QTest::keyClick(u->username, step.key);
    EXPECT_EQ(str(u->username), step.shown);
    EXPECT_TRUE(u->playEnabled) << step.shown << " signs in with its saved password";
  }

  // Delete at the end of a saved name asks first; No keeps it, Yes forgets it and its password.
  testing::Modals no({[](QWidget* w) { static_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); }});
  // End puts the cursor behind the last letter, the place where Delete means the account and not a
  // character.
  QTest::keyClick(u->username, Qt::Key_End);
  QTest::keyClick(u->username, Qt::Key_Delete);
  no.stop();
  ASSERT_EQ(no.boxes.size(), 1u);
  EXPECT_EQ(no.boxes[0].text, "Forget the saved account Bob? A saved password is removed from the keyring.");
  EXPECT_EQ(u->savedAccounts.size(), 3u);

  testing::Modals yes({[](QWidget* w) { static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); }});
  QTest::keyClick(u->username, Qt::Key_Delete);
  yes.stop();
  // The account goes after the key press has returned, so the list is polled before the message
  // and the keyring are checked.
  ASSERT_TRUE(waitUntil([&] { return u->savedAccounts.size() == 2; }));
  EXPECT_EQ(str(u->msg), "Bob is forgotten.");
  EXPECT_EQ(str(u->username), "");
  EXPECT_EQ(lookup("Bob"), "");
  EXPECT_EQ(lookup("Alice"), "pw-Alice-5q8x");
  EXPECT_EQ(lookup("Carol"), "pw-Carol-3j7v");

  // Two accounts left: either is one keypress away, and they play side by side.
  QTest::keyClick(u->username, Qt::Key_Down);
  // With the name field empty, Down starts at the first saved account.
  EXPECT_EQ(str(u->username), "Alice");
  QTest::keyClick(u->username, Qt::Key_Return);
  ASSERT_TRUE(pressEnded());
  QTest::keyClick(u->username, Qt::Key_Down);
  EXPECT_EQ(str(u->username), "Carol");
  QTest::keyClick(u->username, Qt::Key_Return);
  ASSERT_TRUE(pressEnded());
  // Alice's client is not ended before Carol presses Play, so the second sign-in happens beside a
  // running game.
  EXPECT_EQ(signedInNames(), (std::vector<std::string>{"Alice", "Carol"}));
}

TEST_F(SavedAccountsCard, AKeyringThatNeverAnswersLeavesTheWindowAnsweringAndTheSaveGivesUpOnce) {
  // Takes the place of the keyring that SetUp put on the bus, and must do so before the window
  // opens.
  ASSERT_TRUE(sessionBus().replaceProvider(SecretServiceBus::Provider::Hanging)) << sessionBus().error;
  open();
  // The longest time the window thread went without running its events.
  QElapsedTimer sinceTick;
  qint64 longestGap = 0;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    // restart returns the milliseconds since the previous tick and begins anew. The timer runs on
    // the window's thread, so if that is blocked for 150 ms the next tick records at least 150 and
    // the check for less than 100 fails.
    longestGap = std::max(longestGap, sinceTick.restart());
  });
  auto press = [&](const char* account, const char* password) {
    u->username->setText(account);
    u->password->setText(password);
    u->remember->setChecked(true);
    sinceTick.start();
    // Cleared for each press, so that a gap from the first press or from the time between the two
    // is not charged to the second.
    longestGap = 0;
    ticks.start(10);
    QElapsedTimer took;
    took.start();
    QTest::mouseClick(u->playBtn, Qt::LeftButton);
    EXPECT_TRUE(pressEnded());
    // The account itself is saved even though its password cannot be, so both the list and the
    // message are awaited before the time is taken.
    EXPECT_TRUE(waitUntil([&] { return u->savedAccounts.size() >= 1 && str(u->msg).find("in game") != std::string::npos; }, 20s));
    ticks.stop();
    EXPECT_LT(longestGap, 100) << "ms without the window answering";
    return took.elapsed();
  };
  qint64 first = press("Alice", "pw-Alice-5q8x");
  // The time includes the wait for the keyring, which is what makes it long; the gap check inside
  // press shows that the window kept answering meanwhile.
  EXPECT_GE(first, 5000) << "the save waited for the keyring's limit";
  EXPECT_THAT(str(u->msg), HasSubstr("Alice is in game."));
  EXPECT_THAT(str(u->msg), HasSubstr("No keyring is available: the password is not saved."));
  EXPECT_FALSE(u->remember->isChecked()) << "nothing is saved, so nothing is remembered";

  // Ticks the box again, so the missing message below shows that the notice is held back after the
  // first time, not that no save was wanted.
  press("Bob", "pw-Bob-9k2m");
  EXPECT_THAT(str(u->msg), HasSubstr("Bob is in game."));
  EXPECT_THAT(str(u->msg), Not(HasSubstr("No keyring"))) << "said once";
}

TEST(AccountArgument, NamesTheAccountInEitherForm) {
  struct Case {
    std::vector<std::string> args;
    std::string account;
  } cases[] = {
      {{"lumo-launcher"}, ""},
      {{"lumo-launcher", "--account", " Alice "}, "Alice"},
      {{"lumo-launcher", "-platform", "offscreen", "--account=Bob"}, "Bob"},
      {{"lumo-launcher", "--account"}, ""},
  };
  for (auto& c : cases) {
    // The pointers refer to the strings in c.args, which stay alive and unchanged during the call.
    // No null pointer is added at the end, so accountArgument has to keep to the count it is
    // given.
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back(a.data());
    // Covers a value with blanks around it, which are trimmed, the form with "=", an unrelated
    // option with its value in front, and --account as the last word, which names nobody.
    EXPECT_EQ(accountArgument(static_cast<int>(argv.size()), argv.data()), c.account);
  }
}

}  // namespace
}  // namespace quelta::gui
