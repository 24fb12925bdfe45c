// What the settings and maintenance tests share: a player's game folder (the demo game copied
// in, or installed from the devserver by a real update run), the player's own launcher.json
// folder, the main window, and the dialog's controls found by name.
#pragma once

#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e.hpp"
#include "gui_test.hpp"
#include "launcher.hpp"
#include "modals.hpp"
#include "prefs/prefs.hpp"
#include "settings_dialog.hpp"
#include "support/scoped_env.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui::testing {

template <class T>
T* control(QWidget* dialog, const char* name) {
  T* c = dialog->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

inline void click(QWidget* dialog, const char* name) {
  if (auto* b = control<QPushButton>(dialog, name)) b->click();
}

inline std::vector<std::string> items(const QComboBox* c) {
  std::vector<std::string> out;
  for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
  return out;
}

class SettingsTest : public e2e::ServedGame {
 protected:
  void SetUp() override {
    e2e::ServedGame::SetUp();
    env.unset("QUELTA_DEV").unset("APPIMAGE").unset("APPDIR");
    std::filesystem::create_directories(configDir());
  }
  void TearDown() override {
    u.reset();
    e2e::ServedGame::TearDown();
  }

  std::string game() const { return player->gameDir(); }
  std::string configDir() const { return player->configDir(); }
  // The player's launcher.json, which the window's application object works on.
  prefs::Store preferences() const { return prefs::Store(configDir()); }
  std::string file(const std::string& rel) const { return game() + "/" + rel; }

  // The window on the demo game copied into the game folder, as after a finished run.
  void copied() {
    std::filesystem::copy(e2e::demoGame().v1, game(), std::filesystem::copy_options::recursive);
    show();
    u->updateDone = true;
  }
  // The window after a real update run installed version 1 with its manifest's packs known.
  manifest::Manifest installed() {
    manifest::Manifest m = publish(1);
    show();
    u->updating = true;
    u->startUpdate(false);
    EXPECT_TRUE(waitUntil([&] { return u->updateDone; }, std::chrono::seconds(60)));
    return m;
  }
  void waitForRun() {
    EXPECT_TRUE(waitUntil([&] { return u->updateDone; }, std::chrono::seconds(60)));
  }

  // Opens the dialog; each handler answers the next modal window.
  void settings(Modals& modals) {
    openSettings(*u);
    modals.stop();
    EXPECT_TRUE(modals.allAnswered());
  }

  ::quelta::testing::ScopedEnv env;
  std::string manifestURL;  // the devserver's when empty
  std::unique_ptr<ui> u;

 private:
  void show() {
    auto a = testApp(game(), manifestURL.empty() ? baseUrl + "/manifest.json" : manifestURL,
                     work.file("cache"));
    a->usePreferences(preferences());
    u = std::make_unique<ui>(a);
    u->open = [](const std::string&) {};
    u->buildWindow(windowTitle("production"), Artwork::embedded());
    u->mw->show();
  }
};

}  // namespace quelta::gui::testing
