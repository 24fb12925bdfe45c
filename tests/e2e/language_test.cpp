// lumo-cli in the user's language: its text output in German under a German system, English
// for a language it has no catalogue of, and --json output, kind words and error texts the
// same in every language.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <locale.h>

#include "core/json.hpp"
#include "e2e.hpp"

namespace quelta::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// No server is expected on port 9 of the loopback address, so the connection is refused at once
// and the tests get a network failure without waiting for a time-out.
const std::string NoServer = "http://127.0.0.1:9/launcher/manifest.json";

class CliLanguage : public ServedDemo {
 protected:
  void SetUp() override {
    // The locale is only tried out and freed again; lumo-cli picks its own from LANG. Without it
    // the German checks could fail for a reason that has nothing to do with the catalogue.
    locale_t german = newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", nullptr);
    ASSERT_NE(german, nullptr) << "the de_DE.UTF-8 locale is missing: scripts/setup makes it";
    freelocale(german);
    ServedDemo::SetUp();
    for (const auto& [name, value] : signInEnvironment()) player->setEnv(name, value);
  }
  // Sets LANG on the shared player, where it stays until the next call. Empty input means an
  // ordinary player run; any other input goes to the program's standard input through Subprocess,
  // so an empty standard input cannot be asked for here.
  testing::Outcome in(const std::string& lang, std::vector<std::string> args, const std::string& input = "") {
    player->setEnv("LANG", lang);
    Player& p = *player;
    if (input.empty()) return p.cli(std::move(args));
    // Taken after setEnv, so this copy already holds the new LANG.
    auto env = p.environment();
    args.insert(args.begin(), testing::programPath("lumo-cli"));
    return testing::Subprocess::run(args, env, std::chrono::seconds(60), input);
  }
};

TEST_F(CliLanguage, UnderAGermanSystemTheTextOutputIsGerman) {
  auto updated = in("de_DE.UTF-8", {"update"});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_THAT(updated.out, HasSubstr("Suche nach Updates...\n"));
  EXPECT_THAT(updated.out, HasSubstr("Spielordner: " + player->gameDir() + " (Version 1)\n"));
  EXPECT_THAT(updated.out, Not(HasSubstr("Checking for updates")));

  auto refused = in("de_DE.UTF-8", {"login", "--account", "demo", "--password-stdin"}, "wrong\n");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("Unbekannter Benutzer oder falsches Passwort."));

  // One failure shows both halves of the rule: the error text stays English while the hint below
  // it is translated.
  auto unreachable = in("de_DE.UTF-8", {"update", "--manifest-url", NoServer});
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_THAT(unreachable.err, HasSubstr("connection refused")) << "the error's own text stays as it is";
  EXPECT_THAT(unreachable.err,
              HasSubstr("Tipp: prüfe die Adresse in QUELTA_MANIFEST_URL oder --manifest-url und dein Netzwerk\n"));
}

TEST_F(CliLanguage, ALanguageWithoutACatalogueGivesEnglish) {
  // The first names a made-up language, the second the neutral C locale; both must fall back to
  // the English hint.
  for (const char* lang : {"xx_YY.UTF-8", "C.UTF-8"}) {
    auto unreachable = in(lang, {"update", "--manifest-url", NoServer});
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_THAT(unreachable.err, HasSubstr("hint: check the address in QUELTA_MANIFEST_URL")) << lang;
  }
}

TEST_F(CliLanguage, JsonOutputIsTheSameInEveryLanguage) {
  // A failure: the whole output, byte for byte.
  auto english = in("C.UTF-8", {"update", "--json", "--manifest-url", NoServer});
  // Only standard output is compared, since that is where the JSON goes.
  auto german = in("de_DE.UTF-8", {"update", "--json", "--manifest-url", NoServer});
  EXPECT_EQ(german.out, english.out);
  EXPECT_EQ(resultOf(german.out)["error"]["kind"], "network");

  // A sign-in refused: its message and kind.
  auto refusedEn = in("C.UTF-8", {"login", "--account", "demo", "--password-stdin", "--json"}, "wrong\n");
  auto refusedDe = in("de_DE.UTF-8", {"login", "--account", "demo", "--password-stdin", "--json"}, "wrong\n");
  EXPECT_EQ(resultOf(refusedDe.out), resultOf(refusedEn.out));
  EXPECT_EQ(resultOf(refusedDe.out)["message"], "Unknown user or wrong password.");

  // A run that works: the reports' messages in order, and the result.
  auto first = in("de_DE.UTF-8", {"update", "--json"});
  // This update also puts the game in place for the two verify runs below. They start from the
  // same folder, so LANG is the only difference between them.
  ASSERT_EQ(first.exitCode, 0) << first.err;
  auto reports = parseReports(first.out);
  ASSERT_TRUE(reports) << reports.error().text();
  EXPECT_EQ(phases(*reports).front(), "Checking for updates...");
  auto again = in("de_DE.UTF-8", {"verify", "--json"});
  auto againEn = in("C.UTF-8", {"verify", "--json"});
  auto de = parseReports(again.out), en = parseReports(againEn.out);
  // Both must have parsed before they are dereferenced below.
  ASSERT_TRUE(de && en);
  EXPECT_EQ(phases(*de), phases(*en));
  EXPECT_EQ(resultOf(again.out), resultOf(againEn.out));
}

}  // namespace
}  // namespace quelta::e2e
