// lumo-cli's text output in the user's language, through gettext: the domain "lumo-cli", its
// catalogues in share/locale beside the program's own folder (build/share/locale in the build
// tree, PREFIX/share/locale once installed). The language is the system's (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG); English, the texts' own language, where a catalogue or a text
// is missing. --json output, the kind words and the error texts themselves are never
// translated: scripts read them.
#pragma once

#include <string>

// Marks a text that a table keeps for the catalogue tools; tr() translates it where it is shown
// (gettext's own convention).
#define N_(text) text

namespace lumo_cli {

// Chooses the messages' locale from the environment and opens the catalogue; the process
// itself keeps the C locale (numbers, the system's error texts). Once, first thing in main.
void useSystemLanguage();

// An English text of lumo-cli in the user's language. The text is a literal: the catalogue
// tools collect every tr("...").
__attribute__((format_arg(1))) const char* tr(const char* english);
// A text of src/app (app/sentences.hpp) in the user's language, its values as they were; any
// other text as it is.
std::string sentence(const std::string& english);

}  // namespace lumo_cli
