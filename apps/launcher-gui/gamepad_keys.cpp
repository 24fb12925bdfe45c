#include "gamepad_keys.hpp"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace quelta::gui {

namespace {

constexpr auto pollEvery = std::chrono::milliseconds(16);

struct Key {
  int key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

Key keyOf(app::GamepadAction action) {
  using A = app::GamepadAction;
  switch (action) {
    case A::Previous:
      return {Qt::Key_Backtab, Qt::ShiftModifier};
    case A::Next:
      return {Qt::Key_Tab};
    case A::Left:
      return {Qt::Key_Left};
    case A::Right:
      return {Qt::Key_Right};
    case A::Accept:
      return {Qt::Key_Return};
    case A::Back:
      return {Qt::Key_Escape};
    case A::Play:
      break;
  }
  return {0};
}

// Where a key would go: the focused widget, else the active window, else the top-level window
// shown last (in gamescope or under a bare X server no window may be active).
QWidget* keyTarget() {
  if (QWidget* w = QApplication::focusWidget()) return w;
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  const QWidgetList tops = QApplication::topLevelWidgets();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    if ((*it)->isVisible()) return *it;
  return nullptr;
}

}  // namespace

GamepadKeys::GamepadKeys(std::unique_ptr<app::GamepadReader> reader, std::function<void()> play,
                         QObject* parent)
    : QObject(parent), reader_(std::move(reader)), play_(std::move(play)) {
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
  timer_.start(pollEvery);
}

// Each action runs after this poll has returned: one that opens a dialog runs the dialog's
// own message loop, in which this timer must go on reading the controllers.
void GamepadKeys::poll() {
  for (app::GamepadAction action : reader_->poll())
    QMetaObject::invokeMethod(
        this, [this, action] { perform(action); }, Qt::QueuedConnection);
}

void GamepadKeys::perform(app::GamepadAction action) {
  if (action == app::GamepadAction::Play) {
    if (QApplication::activeModalWidget() == nullptr && play_) play_();
    return;
  }
  QWidget* target = keyTarget();
  if (target == nullptr) return;
  Key k = keyOf(action);
  QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers);
  QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

}  // namespace quelta::gui
