// What the window tests share: the offscreen platform, waiting while the window thread runs
// its events, and an application object that reaches only the test's own server and folders.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"

namespace quelta::gui::testing {

// QT_QPA_PLATFORM for the tests: offscreen, one 1920 x 1080 screen at 96 dots per inch.
std::string offscreenPlatform();

// Runs the window thread's events until pred holds or the time is up; returns pred().
bool waitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the window thread's events for a while.
void spin(std::chrono::milliseconds d);

// An App on this game folder and manifest address, its local manifest copy in cacheDir and no
// optional pack switched on. Every other endpoint is empty.
std::shared_ptr<app::App> testApp(const std::string& gameDir, const std::string& manifestURL,
                                  const std::string& cacheDir);

}  // namespace quelta::gui::testing
