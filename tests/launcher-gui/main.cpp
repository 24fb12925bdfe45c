// The window tests run offscreen on one 1920 x 1080 screen at 96 dots per inch, with one
// application object and one private session bus for the whole program.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <cstdlib>

#include "gui_test.hpp"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", quelta::gui::testing::offscreenPlatform().c_str(), 1);
  ::unsetenv("QT_SCALE_FACTOR");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", quelta::gui::testing::sessionBus().address.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication toolkit(argc, argv);
  return RUN_ALL_TESTS();
}
