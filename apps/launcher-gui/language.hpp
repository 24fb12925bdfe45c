// The window in the player's language: the launcher's own catalogue and Qt's (its standard
// buttons) for the language the player chose in the settings dialog, else for the system's
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); English, the texts' own language, when the launcher
// has no catalogue for any of them. Window thread only.
#pragma once

#include <QtCore/QString>
#include <span>
#include <string>
#include <vector>

namespace quelta::app {
class App;
}

namespace quelta::gui {

// A language the settings dialog offers: its code ("" follows the system) and its name in
// itself, which no catalogue changes (a player who cannot read the current one still finds
// their own).
struct OfferedLanguage {
  const char* code;
  const char* name;
};
std::span<const OfferedLanguage> offeredLanguages();

// Puts in force the catalogues of the first of wanted ("de_DE", "de", ...) that the launcher
// has, and Qt's for the same language where it has them; none of them gives English. Every
// widget is sent a LanguageChange event. Returns the language of the catalogue in force ("de"
// for "de_CH" too, which has none of its own); "" for English.
std::string useLanguage(const std::vector<std::string>& wanted);
// useLanguage for the player's choice when there is one, else for the system's languages.
std::string applyLanguage(const app::App& a);

// A text of src/app (app/sentences.hpp) in the window's language, its values as they were;
// any other text as it is.
QString sentence(const std::string& english);

}  // namespace quelta::gui
