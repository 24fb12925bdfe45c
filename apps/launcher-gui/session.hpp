// What the window does differently on the desktop it runs on (app::DesktopSession): the toolkit
// back end, the size in gamescope, Steam's on-screen keyboard for the text fields, and the
// compositor's permission to come forward.
#pragma once

#include <QtCore/QObject>
#include <functional>
#include <string>

#include "app/desktop.hpp"
#include "app/system.hpp"

class QWidget;

namespace quelta::gui {

// The window's size at scale 1.
inline constexpr int windowWidth = 660;
inline constexpr int windowHeight = 440;

// Before the toolkit starts: its back end for this session (QT_QPA_PLATFORM) and, in
// gamescope, the scale that fills the screen with the window (QT_SCALE_FACTOR), each unless
// the player chose one.
void prepareToolkit(const app::DesktopSession& session);

// The scale at which the window fills a screen of this size as far as it can while all of it
// shows; 0 when the screen size is unknown.
double fillingScale(app::ScreenSize screen);

// In gamescope there is no window manager: the window is placed in the middle of the screen,
// without a frame.
void placeForGamescope(QWidget* window);

// Opens Steam's on-screen keyboard (through open) each time a text field of the program gets
// the focus: from the player (keys, a click, a gamepad), and once at the start, when the
// account field has it as the window first comes up; not each time a window is activated again.
class OnScreenKeyboard : public QObject {
 public:
  explicit OnScreenKeyboard(std::function<void()> open, QObject* parent)
      : QObject(parent), open_(std::move(open)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> open_;
  bool firstActivationSeen_ = false;
};

// Brings the window forward with the compositor's activation token ("" for none).
void comeForward(QWidget* window, const std::string& activationToken);

}  // namespace quelta::gui
