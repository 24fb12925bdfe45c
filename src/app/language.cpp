#include "app/language.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "core/env.hpp"
#include "core/text.hpp"

namespace quelta::app {

namespace {

// A language, or a language and territory, as catalogues are named: "de", "de_AT", "en_XA".
bool languageCode(std::string_view code) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (code.size() < 2 || code.size() > 12 || !letter(code[0])) return false;
  return std::all_of(code.begin(), code.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// "de_DE.UTF-8@euro" as "de_DE" then "de"; nothing for "C", "POSIX" and the empty name.
std::vector<std::string> candidates(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX" || !languageCode(name)) return {};
  std::vector<std::string> out{std::string(name)};
  if (size_t cut = name.find('_'); cut != std::string_view::npos && cut > 0)
    out.emplace_back(name.substr(0, cut));
  return out;
}

void addOnce(std::vector<std::string>& list, std::vector<std::string> more) {
  for (auto& item : more)
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

}  // namespace

std::vector<std::string> SystemLanguages() {
  std::vector<std::string> out;
  const std::string locale = [] {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
      if (std::string value = envValue(name); !value.empty()) return value;
    return std::string();
  }();
  // As gettext has it: the C locale means English, whatever LANGUAGE says.
  if (candidates(locale).empty() && !locale.empty()) return out;
  const std::string list = envValue("LANGUAGE");
  for (std::string_view item : split(list, ':')) addOnce(out, candidates(item));
  addOnce(out, candidates(locale));
  return out;
}

std::string ChosenLanguage(const App& a) {
  std::string code = a.Preferences.Load().Language;
  return languageCode(code) ? code : "";
}

Error ChooseLanguage(const App& a, const std::string& code) {
  return a.Preferences.update([&](prefs::Prefs& r) { r.Language = code; });
}

}  // namespace quelta::app
