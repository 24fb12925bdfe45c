#include "translate.hpp"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <locale.h>
#include <filesystem>

#include "app/sentences.hpp"

namespace lumo_cli {

namespace {

constexpr const char* domain = "lumo-cli";

// The system's locale for messages alone, used by tr() only: the process keeps the C locale,
// so that the system's own texts in error messages (strerror) stay English in --json output.
locale_t messages = nullptr;

// share/locale beside the folder of the running program.
std::string catalogueFolder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (self.parent_path().parent_path() / "share" / "locale").string();
}

}  // namespace

void useSystemLanguage() {
  messages = newlocale(LC_MESSAGES_MASK, "", nullptr);
  if (std::string folder = catalogueFolder(); !folder.empty()) bindtextdomain(domain, folder.c_str());
  bind_textdomain_codeset(domain, "UTF-8");
  textdomain(domain);
}

const char* tr(const char* english) {
  if (messages == nullptr) return english;
  locale_t before = uselocale(messages);
  const char* translated = dgettext(domain, english);
  uselocale(before);
  return translated;
}

std::string sentence(const std::string& english) {
  auto made = quelta::app::sentences::MadeFrom(english);
  if (!made) return english;
  return quelta::app::sentences::FillAll(tr(made->pattern), made->values);
}

}  // namespace lumo_cli
