// The saved-accounts record without a keyring: which accounts an environment sees, how they
// are found and when a sign-in records one. (The keyring side runs in tests/e2e and
// tests/launcher-gui against a real GNOME Keyring.)
#include "app/accounts.hpp"

#include <gmock/gmock.h>

#include "app/app.hpp"
#include "prefs/prefs.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using quelta::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::Field;

// Both Apps keep their preferences in the same folder and differ only in the environment, so a
// record that leaks from one to the other shows up in these tests.
struct SavedAccountsRecord : ::testing::Test {
  TempDir config;
  App production;
  App staging;

  void SetUp() override {
    production.usePreferences(prefs::Store(config.path(), config::Production));
    staging.usePreferences(prefs::Store(config.path(), config::Staging));
  }
  // Saved without a password: the keyring is not asked.
  void save(App& a, const std::string& name) {
    auto note = Accounts(a).Add(background(), name, false, std::nullopt);
    ASSERT_TRUE(note.has_value()) << note.error().text();
    EXPECT_EQ(note->Sentence, "");
  }
};

TEST_F(SavedAccountsRecord, EachEnvironmentSeesItsOwnInTheOrderSavedFoundInAnyLetterCase) {
  save(production, " Zoe ");
  save(production, "adam");
  save(staging, "Zoe");
  save(production, "ZOE");  // the same account again
  // Four saves leave two production accounts: " Zoe " was stored trimmed, "ZOE" matched it and
  // kept its spelling and place, and the third save went to staging.
  EXPECT_THAT(Accounts(production).List(),
              ElementsAre(Field(&SavedAccount::Name, "Zoe"), Field(&SavedAccount::Name, "adam")));
  EXPECT_THAT(Accounts(staging).List(), ElementsAre(Field(&SavedAccount::Environment, "staging")));
  // The search ignores outer spaces and case but gives back the stored spelling.
  EXPECT_EQ(Accounts(production).Find(" zoe ")->Name, "Zoe");
  EXPECT_FALSE(Accounts(production).Find("nobody"));
  EXPECT_FALSE(Accounts(production).RemembersPassword("Zoe"));
  EXPECT_EQ(Accounts(production).LastUsed(), "Zoe") << "none used yet: the first";
}

TEST_F(SavedAccountsRecord, ASignInRecordsItsLastUseAndANewAccountOnlyWhenAsked) {
  save(production, "Zoe");
  save(production, "adam");
  Accounts accounts(production);
  EXPECT_EQ(accounts.SignedIn(background(), "ADAM", std::nullopt, false, false).Sentence, "");
  // Without this sign-in the answer would be "Zoe", the first saved.
  EXPECT_EQ(accounts.LastUsed(), "adam");
  EXPECT_GT(accounts.Find("adam")->LastUsed, 0);

  // Only the last argument differs from the next SignedIn call: false leaves an unknown name
  // unrecorded, true adds it.
  accounts.SignedIn(background(), "Newcomer", std::string("typed"), false, false);
  EXPECT_FALSE(accounts.Find("Newcomer")) << "lumo-cli play adds no account";
  accounts.SignedIn(background(), "Newcomer", std::string("typed"), false, true);
  ASSERT_TRUE(accounts.Find("Newcomer"));
  // The typed password was handed over, yet the new account does not claim to remember it.
  EXPECT_FALSE(accounts.Find("Newcomer")->RememberPassword);
  EXPECT_EQ(accounts.List().size(), 3u);
}

TEST_F(SavedAccountsRecord, RemovingForgetsOnlyThatAccountOfThatEnvironment) {
  save(production, "Zoe");
  save(staging, "Zoe");
  save(production, "adam");
  // An empty Error means success, so this removal worked although the name was given in another
  // case.
  EXPECT_FALSE(Accounts(production).Remove(background(), "zoe"));
  EXPECT_THAT(Accounts(production).List(), ElementsAre(Field(&SavedAccount::Name, "adam")));
  EXPECT_EQ(Accounts(staging).List().size(), 1u);
  // Fails because production no longer has the account; staging's "Zoe" does not count.
  Error again = Accounts(production).Remove(background(), "Zoe");
  EXPECT_EQ(again.text(), "no saved account \"Zoe\"");
  // The name is trimmed before it is checked, so blanks alone are refused like an empty name.
  auto unnamed = Accounts(production).Add(background(), "  ", false, std::nullopt);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().text(), "an account needs a name");
}

TEST(NoSavedPassword, TellsThePlayerToTypeIt) {
  EXPECT_EQ(NoSavedPasswordText("Zoe"), "No password is saved for Zoe: type it to sign in.");
}

}  // namespace
}  // namespace quelta::app
