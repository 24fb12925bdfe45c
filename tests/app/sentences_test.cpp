/*
 * Checks the sentences shown to players and the choice of language for them. A sentence is built
 * from a pattern with {} places by Fill, and MadeFrom goes the other way, from a finished text
 * back to its pattern and values. The tests hold the two together: texts produced across the app
 * must be traceable to a listed pattern, and no pattern may be listed twice. The language tests
 * cover the order taken from the environment and the stored choice that overrides it.
 */
#include <gmock/gmock.h>

#include <set>

#include "app/accounts.hpp"
#include "app/app.hpp"
#include "app/diagnostics.hpp"
#include "app/language.hpp"
#include "app/options.hpp"
#include "app/play.hpp"
#include "app/sentences.hpp"
#include "app/servers.hpp"
#include "auth/auth.hpp"
#include "prefs/prefs.hpp"
#include "qxd9/qxd9.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;

// One text and what MadeFrom should find in it; values are in the order of the pattern's places.
struct FoundCase {
  const char* text;
  const char* pattern;  // nullptr: made from none
  std::vector<std::string> values;
};

class MadeFromTest : public ::testing::TestWithParam<FoundCase> {};

TEST_P(MadeFromTest, FindsThePatternAndItsValues) {
  auto made = sentences::MadeFrom(GetParam().text);
  // Stops here for texts made from no pattern, since there is no result to read the values from.
  if (GetParam().pattern == nullptr) {
    EXPECT_FALSE(made) << made->pattern;
    return;
  }
  ASSERT_TRUE(made);
  // Compares the characters and not the pointers, so a failure prints both patterns.
  EXPECT_STREQ(made->pattern, GetParam().pattern);
  EXPECT_EQ(made->values, GetParam().values);
}

// Texts are matched as a whole. In "Could not start the game: wine: not found: a: b" the value is
// everything after the pattern's fixed words, further colons included. "Dev (build-7, VPN)" gives
// only "build-7", because the rest belongs to the pattern.
INSTANTIATE_TEST_SUITE_P(
    Texts, MadeFromTest,
    ::testing::Values(
        FoundCase{"Checking credentials...", sentences::CheckingCredentials, {}},
        FoundCase{"Bob is already playing.", sentences::AlreadyPlaying, {"Bob"}},
        // A value may hold a pattern's own words.
        FoundCase{"The game is already running. is already playing.", sentences::AlreadyPlaying,
                  {"The game is already running."}},
        FoundCase{"Could not start the game: wine: not found: a: b", sentences::LaunchFailed,
                  {"wine: not found: a: b"}},
        FoundCase{"Downloading 312 update(s)...", sentences::Downloading, {"312"}},
        FoundCase{"Dev (build-7, VPN)", sentences::DevLabel, {"build-7"}},
        // The more literal pattern wins over "Verifying game files" and over "{} ...".
        FoundCase{"Verifying game files...", sentences::VerifyingFiles, {}},
        // A place stands for at least one character; other texts are made from none.
        FoundCase{" is already playing.", nullptr, {}},
        FoundCase{"Could not start the game: ", nullptr, {}},
        FoundCase{"fetch manifest: connection refused", nullptr, {}},
        FoundCase{"", nullptr, {}}));

// A missing value leaves its {} visible in the text, and a value without a place is dropped;
// neither is an error.
TEST(Sentences, FillPutsTheValuesInOrderAndLeavesAMissingOneMarked) {
  EXPECT_EQ(sentences::Fill("{} or {}", "A", "B"), "A or B");
  EXPECT_EQ(sentences::Fill("{} or {}", "A"), "A or {}");
  EXPECT_EQ(sentences::Fill("no places", "A"), "no places");
}

// Texts made in packages below src/app carry no pattern of their own: each must still be one.
TEST(Sentences, EveryTextAPlayerReadsHasItsPattern) {
  // Collects the texts first and checks them in one loop at the end. A new text for players
  // belongs in this list, or a missing pattern for it goes unnoticed.
  std::vector<std::string> texts;
  for (const Error* err : {&auth::ErrBadCredentials, &auth::ErrBanned, &auth::ErrHardwareBanned,
                           &auth::ErrEmailUnverified, &auth::ErrInvestigation, &auth::ErrMaintenance,
                           &auth::ErrNotAuthorized, &auth::ErrServer})
    texts.push_back(SignInFailureText(*err));
  // An error that is none of those above, to cover the text for failures without a sentence of
  // their own.
  texts.push_back(SignInFailureText(Error::make("dial tcp: connection refused")));
  for (const auto& q : qxd9::QualityOptions) texts.emplace_back(q.Label);
  for (const auto& f : qxd9::FpsCounterOptions) texts.emplace_back(f.Label);
  for (const auto& env : {config::Production, config::Staging, config::Dev}) {
    ServerChoice server = DescribeServer(env);
    texts.insert(texts.end(), {server.Label, server.Description, server.Name});
  }
  texts.insert(texts.end(), {RefusalText(ErrAlreadyPlaying, "bob"), RefusalText(ErrClientRunning, "bob"),
                             LaunchFailureText(Error::make("no wine")), StartedText("bob", true),
                             StartedText("bob", false), NoSavedPasswordText("bob"),
                             SettingFailureText(Error::make("disk full")), NoKeyringText,
                             std::string(CrashNoticeTitle), std::string(CrashNoticeText)});
  // Only asks that some pattern fits, not which one. An empty text fails here too, because
  // MadeFrom finds none for it.
  for (const std::string& text : texts) EXPECT_TRUE(sentences::MadeFrom(text)) << text;
}

TEST(Sentences, EveryPatternIsListedOnce) {
  // The set compares the characters, so two constants with the same wording count as a duplicate
  // even at different addresses. The two lookups after the loop make sure that the list is not
  // empty and reaches these patterns.
  std::set<std::string_view> seen;
  for (const char* pattern : sentences::All()) EXPECT_TRUE(seen.insert(pattern).second) << pattern;
  EXPECT_TRUE(seen.contains(sentences::Unreachable));
  EXPECT_TRUE(seen.contains(sentences::CounterDetailed));
}

// The values of the variables for one environment, and the languages expected from them, most
// wanted first.
struct LanguageCase {
  const char* language;  // LANGUAGE; nullptr: unset
  const char* all;       // LC_ALL
  const char* messages;  // LC_MESSAGES
  const char* lang;      // LANG
  std::vector<std::string> wanted;
};

class SystemLanguagesTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(SystemLanguagesTest, FollowTheEnvironmentAsGettextDoes) {
  ScopedEnv env;
  const auto& c = GetParam();
  // Each variable is either set or removed, so the settings of the machine running the tests
  // cannot decide a case.
  for (auto [name, value] : {std::pair{"LANGUAGE", c.language}, std::pair{"LC_ALL", c.all},
                             std::pair{"LC_MESSAGES", c.messages}, std::pair{"LANG", c.lang}}) {
    if (value) env.set(name, value);
    else env.unset(name);
  }
  EXPECT_EQ(SystemLanguages(), c.wanted);
}

// LC_ALL goes before LC_MESSAGES, and that before LANG. Codeset and modifier are cut off and the
// bare language follows the regional one: "de_AT.UTF-8@euro" gives de_AT, then de. The entries of
// LANGUAGE come ahead of the locale, so "sv:de" with en_GB gives sv, de, en_GB, en. With a C or
// POSIX locale the list is empty, even if LANGUAGE is set.
INSTANTIATE_TEST_SUITE_P(
    Environments, SystemLanguagesTest,
    ::testing::Values(LanguageCase{nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de_DE", "de"}},
                      LanguageCase{nullptr, nullptr, nullptr, "de_AT.UTF-8@euro", {"de_AT", "de"}},
                      LanguageCase{nullptr, nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", {"fr_FR", "fr"}},
                      LanguageCase{nullptr, "pt_BR.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", {"pt_BR", "pt"}},
                      LanguageCase{"sv:de", nullptr, nullptr, "en_GB.UTF-8", {"sv", "de", "en_GB", "en"}},
                      LanguageCase{"de", nullptr, nullptr, "C.UTF-8", {}},
                      LanguageCase{nullptr, nullptr, nullptr, "POSIX", {}},
                      // A name that is no language counts as none; an unusable locale as C.
                      LanguageCase{"../x:de", nullptr, nullptr, "fr_FR.UTF-8", {"de", "fr_FR", "fr"}},
                      LanguageCase{"de", nullptr, nullptr, "de_DE/../x.UTF-8", {}},
                      LanguageCase{nullptr, nullptr, nullptr, nullptr, {}}));

TEST(Language, TheChoiceIsStoredAndEmptyFollowsTheSystem) {
  TempDir config;
  App a;
  a.usePreferences(prefs::Store(config.path()));
  EXPECT_EQ(ChosenLanguage(a), "");
  // The call returns an error, so false means the choice was stored.
  ASSERT_FALSE(ChooseLanguage(a, "de"));
  EXPECT_EQ(ChosenLanguage(a), "de");
  // A second store on the same folder reads the file itself, which shows that the choice was
  // written and not just kept in the app.
  EXPECT_EQ(prefs::Store(config.path()).Load().Language, "de");
  ASSERT_FALSE(ChooseLanguage(a, ""));
  EXPECT_EQ(ChosenLanguage(a), "");
  // Values that are no language name cause no error when chosen, but read back as empty, so the
  // system's languages apply.
  for (const char* edited : {"../../etc/x", "de/../de", "d", "de DE", ":/i18n/lumo_de"}) {
    ASSERT_FALSE(ChooseLanguage(a, edited));
    EXPECT_EQ(ChosenLanguage(a), "") << edited;
  }
}

}  // namespace
}  // namespace quelta::app
