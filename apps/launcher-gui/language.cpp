#include "language.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QLibraryInfo>
#include <QtCore/QTranslator>
#include <array>
#include <memory>

#include "app/app.hpp"
#include "app/language.hpp"
#include "app/sentences.hpp"

namespace quelta::gui {

namespace {

constexpr auto offered = std::to_array<OfferedLanguage>({
    {"", QT_TRANSLATE_NOOP("ui", "System language")},
    {"en", "English"},
    {"de", "Deutsch"},
});

// The catalogues in force; replaced whole by each useLanguage.
std::vector<std::unique_ptr<QTranslator>>& installed() {
  static std::vector<std::unique_ptr<QTranslator>> translators;
  return translators;
}

std::unique_ptr<QTranslator> catalogue(const QString& name, const QString& folder) {
  auto t = std::make_unique<QTranslator>();
  if (!t->load(name, folder)) return nullptr;
  return t;
}

}  // namespace

std::span<const OfferedLanguage> offeredLanguages() { return offered; }

std::string useLanguage(const std::vector<std::string>& wanted) {
  for (auto& t : installed()) QCoreApplication::removeTranslator(t.get());
  installed().clear();
  for (const std::string& language : wanted) {
    // English is the texts' own language: nothing to load, and nothing later in the list
    // takes its place.
    if (language == "en" || (language.starts_with("en_") && language != "en_XA")) return "";
    const QString code = QString::fromStdString(language);
    auto own = catalogue(QStringLiteral("lumo_") + code, QStringLiteral(":/i18n"));
    if (!own) continue;
    if (auto qt = catalogue(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      installed().push_back(std::move(qt));
    const std::string inForce = own->language().toStdString();
    installed().push_back(std::move(own));
    for (auto& t : installed()) QCoreApplication::installTranslator(t.get());
    return inForce;
  }
  // No catalogue: the widgets still hear of it, so that a window that had one shows English.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
  return "";
}

std::string applyLanguage(const app::App& a) {
  std::string chosen = app::ChosenLanguage(a);
  return useLanguage(chosen.empty() ? app::SystemLanguages() : std::vector<std::string>{chosen});
}

QString sentence(const std::string& english) {
  auto made = app::sentences::MadeFrom(english);
  if (!made) return QString::fromStdString(english);
  // Split first: a value may itself hold "{}".
  const QStringList parts = QCoreApplication::translate("app", made->pattern).split(QStringLiteral("{}"));
  QString out = parts.front();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const size_t value = static_cast<size_t>(i - 1);
    out += value < made->values.size() ? QString::fromStdString(made->values[value]) : QStringLiteral("{}");
    out += parts[i];
  }
  return out;
}

}  // namespace quelta::gui
