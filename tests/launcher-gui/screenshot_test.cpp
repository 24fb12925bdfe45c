// Screenshots of the window idle, updating, after an error, signed in, playing and after a
// failed sign-in, after the failures a player can act on and the recovery, and of the
// settings dialog, the message boxes and a tooltip, at five scale factors, each checked for
// widgets outside the window, cards out of line, texts cut off and the window's colours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <cstdlib>
#include <filesystem>

#include "gui_test.hpp"
#include "support/subprocess.hpp"
#include "support/virtual_screen.hpp"

namespace quelta::gui {
namespace {

class Screenshots : public ::testing::TestWithParam<const char*> {};

TEST_P(Screenshots, FitTheWindowAtThisScale) {
  const std::string factor = GetParam();
  std::filesystem::create_directories(QUELTA_SCREENSHOT_DIR);
  quelta::testing::Environment env{{"PATH", "/usr/bin:/bin"},
                                   {"QT_QPA_PLATFORM", testing::offscreenPlatform()},
                                   {"QT_SCALE_FACTOR", factor}};
  quelta::testing::passSanitizerOptions(env);
  auto done =
      quelta::testing::Subprocess::run({QUELTA_SHOTS_TOOL, QUELTA_SCREENSHOT_DIR}, env,
                                       std::chrono::minutes(3));  // sanitizer builds draw slowly
  EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
  const double scale = std::stod(factor);
  for (const char* state :
       {"idle", "updating", "error", "signed-in", "playing", "sign-in-error", "certificate-error",
        "offline-not-installed", "read-only-folder", "retry-recovered", "verify-result"}) {
    QImage shot(QString("%1/%2@%3x.png").arg(QUELTA_SCREENSHOT_DIR, state, factor.c_str()));
    ASSERT_FALSE(shot.isNull()) << state;
    EXPECT_EQ(shot.size(), QSize(static_cast<int>(660 * scale), static_cast<int>(440 * scale)))
        << state;
  }
  QImage settings(QString("%1/settings@%2x.png").arg(QUELTA_SCREENSHOT_DIR, factor.c_str()));
  ASSERT_FALSE(settings.isNull());
  EXPECT_GE(settings.width(), static_cast<int>(300 * scale)) << "the dialog's least width";
  for (const char* window : {"log-view", "crash-notice", "certificate-error-tooltip", "remove-unused-question",
                             "remove-unused-failed", "remove-unused-result", "uninstall-question", "repair-access",
                             "maintenance-refused"}) {
    QImage shot(QString("%1/%2@%3x.png").arg(QUELTA_SCREENSHOT_DIR, window, factor.c_str()));
    EXPECT_FALSE(shot.isNull()) << window;
  }
}

// A Steam Deck's 1280 x 800 screen with the window scaled to fill it: the settings dialog's
// rows scroll within the screen, and Tab brings every control into view.
TEST(DeckScreenshot, SettingsDialogFitsTheScreenAndEveryControlComesIntoViewWithTab) {
  std::filesystem::create_directories(QUELTA_SCREENSHOT_DIR);
  quelta::testing::VirtualScreen x("1280x800");
  ASSERT_FALSE(x.display().empty());
  quelta::testing::Environment env{{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}, {"SteamDeck", "1"}};
  quelta::testing::passSanitizerOptions(env);
  auto done = quelta::testing::Subprocess::run({QUELTA_SHOTS_TOOL, "--deck-settings", QUELTA_SCREENSHOT_DIR}, env,
                                               std::chrono::minutes(3));
  EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
  EXPECT_THAT(done.out, ::testing::HasSubstr("each in view"));
  for (const char* shot : {"settings-deck", "settings-deck-end"}) {
    QImage screen(QString("%1/%2.png").arg(QUELTA_SCREENSHOT_DIR, shot));
    EXPECT_EQ(screen.size(), QSize(1280, 800)) << shot;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, Screenshots, ::testing::Values("1", "1.25", "1.5", "2", "3"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return "x" + name;
                         });

// The same states in German and in the pseudo-locale (every text marked and 40 % longer) on a
// real X server: no text cut off, none outside its window, at scale 1 and 2 and on the
// Steam Deck's 1280 x 800 screen.
struct LanguageCase {
  const char* lang;
  const char* screen;
  const char* factor;
};

class TranslatedScreenshots : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(TranslatedScreenshots, FitTheWindowInThisLanguage) {
  const auto& c = GetParam();
  quelta::testing::VirtualScreen x(c.screen);
  ASSERT_FALSE(x.display().empty());
  const std::string dir = std::string(QUELTA_SCREENSHOT_DIR) + "/" + std::string(c.lang).substr(0, 5) + "-" + c.screen;
  std::filesystem::create_directories(dir);
  quelta::testing::Environment env{{"PATH", "/usr/bin:/bin"}, {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.display()},
                                   {"QT_SCALE_FACTOR", c.factor}, {"LANG", c.lang}};
  quelta::testing::passSanitizerOptions(env);
  auto done = quelta::testing::Subprocess::run({QUELTA_SHOTS_TOOL, dir}, env, std::chrono::minutes(3));
  EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
  const double scale = std::stod(c.factor);
  for (const char* state : {"idle", "updating", "error", "signed-in", "playing", "sign-in-error"}) {
    QImage shot(QString("%1/%2@%3x.png").arg(QString::fromStdString(dir), state, c.factor));
    ASSERT_FALSE(shot.isNull()) << state;
    EXPECT_EQ(shot.size(), QSize(static_cast<int>(660 * scale), static_cast<int>(440 * scale))) << state;
  }
  QImage settings(QString("%1/settings@%2x.png").arg(QString::fromStdString(dir), c.factor));
  EXPECT_FALSE(settings.isNull());
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslatedScreenshots,
                         ::testing::Values(LanguageCase{"de_DE.UTF-8", "1920x1080", "1"},
                                           LanguageCase{"de_DE.UTF-8", "1920x1080", "2"},
                                           LanguageCase{"de_DE.UTF-8", "1280x800", "1"},
                                           LanguageCase{"en_XA.UTF-8", "1920x1080", "1"},
                                           LanguageCase{"en_XA.UTF-8", "1920x1080", "2"},
                                           LanguageCase{"en_XA.UTF-8", "1280x800", "1"}),
                         [](const auto& info) {
                           std::string name = std::string(info.param.lang).substr(0, 5) + "_" + info.param.screen +
                                              "_x" + info.param.factor;
                           return name;
                         });

}  // namespace
}  // namespace quelta::gui
