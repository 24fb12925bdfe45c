// A game controller moves through the window as the keyboard does: the D-pad is Shift+Tab,
// Tab and the left and right arrows, A is Enter, B is Escape, Start presses PLAY.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <functional>
#include <memory>

#include "app/gamepad.hpp"

namespace quelta::gui {

class GamepadKeys : public QObject {
 public:
  // Reads the controllers every 16 ms on the window thread; play is what Start does while
  // no dialog is open.
  GamepadKeys(std::unique_ptr<app::GamepadReader> reader, std::function<void()> play,
              QObject* parent);

  // Does what one action stands for, to the widget with the keyboard focus.
  void perform(app::GamepadAction action);
  // The controllers seen so far and still plugged in.
  size_t controllers() const { return reader_->controllers(); }

 private:
  void poll();

  std::unique_ptr<app::GamepadReader> reader_;
  std::function<void()> play_;
  QTimer timer_;
};

}  // namespace quelta::gui
