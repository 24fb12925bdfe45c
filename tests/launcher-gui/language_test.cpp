// The window in the player's language: the system's language at start, English for one the
// launcher has no catalogue of, Qt's own buttons in the same language, and a choice in the
// settings dialog that retranslates the open window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "app/language.hpp"
#include "colours.hpp"
#include "language.hpp"
#include "settings_fixture.hpp"

namespace quelta::gui {
namespace {

using ::testing::Contains;
using ::testing::Not;
using namespace testing;

// findChildren searches the whole tree below top, so labels nested in cards and panels are
// included.
std::vector<std::string> labelTexts(QWidget* top) {
  std::vector<std::string> out;
  for (auto* l : top->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
  return out;
}

// The window in the language the system names: LANG alone is set.
class LanguageTest : public SettingsTest {
 protected:
  // LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG, so one inherited from the
  // developer's shell would decide the language instead of the test.
  void SetUp() override {
    SettingsTest::SetUp();
    env.unset("LANGUAGE").unset("LC_ALL").unset("LC_MESSAGES");
  }
  // The language in force belongs to the whole process and would otherwise carry over into the
  // next test.
  void TearDown() override {
    SettingsTest::TearDown();
    useLanguage({});  // the other tests read English
  }
  // Returns the code of the language now in force, empty for English. The tests call it before
  // copied(), so that the window's texts are in that language from the start.
  std::string systemLanguage(const std::string& lang) {
    env.set("LANG", lang);
    return useLanguage(app::SystemLanguages());
  }
};

TEST_F(LanguageTest, UnderAGermanSystemTheWindowTheDialogAndTheMessageBoxesSpeakGerman) {
  ASSERT_EQ(systemLanguage("de_DE.UTF-8"), "de");
  copied();
  EXPECT_THAT(labelTexts(u->mw), Contains("NEUIGKEITEN"));
  EXPECT_THAT(labelTexts(u->mw), Contains("ZUM SPIELEN ANMELDEN"));
  EXPECT_EQ(u->news->text(), "Neuigkeiten werden geladen...");
  EXPECT_EQ(u->username->placeholderText(), "Benutzername");
  EXPECT_EQ(u->password->placeholderText(), "Passwort");
  EXPECT_EQ(u->remember->text(), "Passwort merken");
  EXPECT_EQ(u->playBtn->accessibleName(), "SPIELEN");
  // src/app's texts, with their values.
  u->onProgress({.Message = "Downloading 3 update(s)...", .TotalFiles = 3});
  EXPECT_EQ(u->status->text(), "3 Update(s) werden heruntergeladen...");
  EXPECT_EQ(u->detail->text(), "0 / 3 Dateien");
  // An empty Error stands for an update that ended well.
  u->updateEnded(Error());
  EXPECT_EQ(u->status->text(), "Spieldateien sind aktuell");
  u->setMsg(sentence(app::RefusalText(app::ErrAlreadyPlaying, "mira")), colours::red);
  EXPECT_EQ(u->msg->text(), "mira spielt bereits.");
  // A value is shown as it is, places and all.
  EXPECT_EQ(sentence(app::LaunchFailureText(Error::make("wine: {} %1 not found"))),
            "Das Spiel konnte nicht gestartet werden: wine: {} %1 not found");
  // A text that matches no known pattern comes back unchanged, its braces included.
  EXPECT_EQ(sentence("a text of no pattern {}"), "a text of no pattern {}");

  // The dialog, its choices, and a question with Qt's own buttons (qtbase_de).
  std::string yes, no;
  Modals modals({[&](QWidget* w) {
                   EXPECT_EQ(w->windowTitle(), "Einstellungen");
                   EXPECT_EQ(control<QPushButton>(w, "save")->text(), "Speichern");
                   EXPECT_EQ(control<QPushButton>(w, "cancel")->text(), "Abbrechen");
                   // A doubled ampersand is Qt's way to show a plain one; a single one would mark
                   // a shortcut key.
                   EXPECT_EQ(control<QPushButton>(w, "verify")->text(), "Prüfen && reparieren...");
                   EXPECT_THAT(items(control<QComboBox>(w, "quality")),
                               ::testing::ElementsAre("Niedrig", "Mittel", "Hoch", "Ultra"));
                   EXPECT_EQ(control<QComboBox>(w, "language")->currentText(), "Systemsprache");
                   // The click returns once the question is answered, so the second handler runs
                   // inside this one, and the cancel comes after it.
                   click(w, "uninstall");  // its question runs here, and is answered below
                   click(w, "cancel");
                 },
                 [&](QWidget* w) {
                   auto* box = qobject_cast<QMessageBox*>(w);
                   ASSERT_NE(box, nullptr);
                   // The texts are read before the click, as the click closes the box.
                   yes = box->button(QMessageBox::Yes)->text().toStdString();
                   no = box->button(QMessageBox::No)->text().toStdString();
                   box->button(QMessageBox::No)->click();
                 }});
  settings(modals);
  ASSERT_EQ(modals.boxes.size(), 1u);
  EXPECT_EQ(modals.boxes[0].title, "Spiel deinstallieren");
  EXPECT_EQ(modals.boxes[0].text,
            "Alle Spieldateien von diesem PC entfernen?\n\nDer Launcher bleibt, damit du das Spiel später neu "
            "installieren kannst. Das lässt sich nicht rückgängig machen.");
  // The ampersand marks the shortcut letter. These two texts come from Qt's catalogue and not the
  // launcher's, so they show that both catalogues are loaded.
  EXPECT_EQ(yes, "&Ja");
  EXPECT_EQ(no, "&Nein");
  EXPECT_FALSE(std::filesystem::is_empty(game())) << "No keeps the game";
}

struct SystemCase {
  const char* lang;
  const char* inForce;  // "" for English
  const char* news;     // the news card's caption
};

// Combines the language fixture with a parameter, so each row below runs as a test with its own
// setup and teardown.
class SystemLanguageTest : public LanguageTest, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(SystemLanguageTest, TheWindowSpeaksTheSystemsLanguageOrEnglish) {
  EXPECT_EQ(systemLanguage(GetParam().lang), GetParam().inForce);
  copied();
  EXPECT_THAT(labelTexts(u->mw), Contains(GetParam().news));
}

// de_CH shows that the region does not matter when the language has a catalogue. A made-up
// language, a real one without a catalogue and the C locale all fall back to English.
INSTANTIATE_TEST_SUITE_P(Systems, SystemLanguageTest,
                         ::testing::Values(SystemCase{"de_DE.UTF-8", "de", "NEUIGKEITEN"},
                                           SystemCase{"de_CH.UTF-8", "de", "NEUIGKEITEN"},
                                           SystemCase{"xx_YY.UTF-8", "", "NEWS"},
                                           SystemCase{"fr_FR.UTF-8", "", "NEWS"},
                                           SystemCase{"en_US.UTF-8", "", "NEWS"},
                                           SystemCase{"C.UTF-8", "", "NEWS"}),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so the part from
                           // the dot on is cut: de_DE.UTF-8 becomes de_DE, and C.UTF-8 becomes C.
                           std::string name = info.param.lang;
                           return name.substr(0, name.find('.'));
                         });

// Chooses the language of the dialog's list at index and saves.
Modals::Handler chooseLanguage(int index) {
  // The index is captured by value, as the handler runs after this function has returned. Index 0
  // is the system's language, 1 English and 2 German.
  return [index](QWidget* w) {
    control<QComboBox>(w, "language")->setCurrentIndex(index);
    click(w, "save");
  };
}

// Starts in English, switches to German and back again, with the same window open throughout.
// Texts set while the window was running must change too, not just the fixed captions.
TEST_F(LanguageTest, ChoosingALanguageInTheSettingsRetranslatesTheOpenWindow) {
  systemLanguage("C.UTF-8");
  copied();
  // Brings the window into a settled state first: the update done and an empty list of headlines.
  // The status and the news then show known texts, which nothing but the change of language should
  // replace.
  u->updateEnded(Error());
  u->showHeadlines({});
  u->up = true;
  u->showOnline();
  ASSERT_EQ(u->status->text(), "Game files up to date");

  Modals german({[&](QWidget* w) {
    EXPECT_THAT(items(control<QComboBox>(w, "language")),
                ::testing::ElementsAre("System language", "English", "Deutsch"));
    // The helper returns a handler, which is called at once on this dialog after the list has been
    // checked.
    chooseLanguage(2)(w);
  }});
  settings(german);
  // The wait runs the window's events, so it does not matter whether the texts change before or
  // after settings() returns.
  EXPECT_TRUE(waitUntil([&] { return u->status->text() == "Spieldateien sind aktuell"; }));
  EXPECT_THAT(labelTexts(u->mw), Contains("NEUIGKEITEN"));
  // The old caption must be gone as well; a label added beside it would pass the check above.
  EXPECT_THAT(labelTexts(u->mw), Not(Contains("NEWS")));
  EXPECT_EQ(u->news->text(), "Gerade keine Neuigkeiten.");
  EXPECT_EQ(u->username->placeholderText(), "Benutzername");
  EXPECT_EQ(u->remember->toolTip(), "Das Passwort im Schlüsselbund des Desktops aufbewahren (Alt+R)");
  EXPECT_EQ(u->playBtn->accessibleName(), "SPIELEN");
  // The stored value is the language's code and not its name in the list. The system's language is
  // stored as an empty string, as the end of the test checks.
  EXPECT_EQ(preferences().Load().Language, "de");

  // The next opening is German too, and the system's language (English here) comes back.
  Modals back({[&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "Einstellungen");
    EXPECT_EQ(control<QComboBox>(w, "language")->currentText(), "Deutsch");
    // Index 0 gives the choice back to the system. LANG is still C.UTF-8 here, so the window
    // returns to English.
    chooseLanguage(0)(w);
  }});
  settings(back);
  EXPECT_TRUE(waitUntil([&] { return u->status->text() == "Game files up to date"; }));
  EXPECT_THAT(labelTexts(u->mw), Contains("NEWS"));
  EXPECT_EQ(u->news->text(), "No news right now.");
  EXPECT_EQ(preferences().Load().Language, "");
}

}  // namespace
}  // namespace quelta::gui
