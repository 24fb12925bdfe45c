// The player's language: the one the system names and the window's own choice, kept in
// launcher.json. The texts themselves are translated by the front ends (sentences.hpp says
// how src/app's texts are keyed); nothing here knows a catalogue.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace quelta::app {

class App;

// The system's languages, most wanted first: the list in LANGUAGE, then the first of LC_ALL,
// LC_MESSAGES and LANG that is set, each as language and territory and then the language
// alone ("de_DE.UTF-8@euro" gives "de_DE", "de"). Empty when none is set, or for "C" and
// "POSIX", which mean English.
std::vector<std::string> SystemLanguages();

// The window's language as the player chose it, such as "de"; "" follows the system, and so
// does a stored value that is no language code (a hand-edited "../x").
std::string ChosenLanguage(const App& a);
// Stores the choice; an error leaves the stored one as it was.
Error ChooseLanguage(const App& a, const std::string& code);

}  // namespace quelta::app
