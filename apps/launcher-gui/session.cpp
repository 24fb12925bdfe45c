#include "session.hpp"

#include <QtCore/QEvent>
#include <QtGui/QFocusEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdlib>

#include "core/env.hpp"

namespace quelta::gui {

namespace {

// Beyond these the window is either too small to read or larger than any screen needs.
constexpr double leastScale = 0.5;
constexpr double mostScale = 4;

}  // namespace

double fillingScale(app::ScreenSize screen) {
  if (screen.width <= 0 || screen.height <= 0) return 0;
  double scale = std::min(static_cast<double>(screen.width) / windowWidth,
                          static_cast<double>(screen.height) / windowHeight);
  // Rounded down to a hundredth, so the scaled window never passes the screen's edge.
  scale = static_cast<int>(scale * 100) / 100.0;
  return std::clamp(scale, leastScale, mostScale);
}

void prepareToolkit(const app::DesktopSession& session) {
  std::string platform = app::ToolkitPlatform(session);
  if (!platform.empty() && platform != session.chosenPlatform)
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  if (!session.gamescope || !envValue("QT_SCALE_FACTOR").empty()) return;
  if (double scale = fillingScale(app::PrimaryScreenSize()); scale > 0)
    ::setenv("QT_SCALE_FACTOR", QByteArray::number(scale, 'f', 2).constData(), 1);
}

void placeForGamescope(QWidget* window) {
  window->setWindowFlag(Qt::FramelessWindowHint);
  QScreen* screen = window->screen();
  if (screen == nullptr) return;
  QRect area = screen->geometry();
  window->move(area.x() + (area.width() - window->width()) / 2,
               area.y() + (area.height() - window->height()) / 2);
}

bool OnScreenKeyboard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && qobject_cast<QLineEdit*>(watched) != nullptr) {
    Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    bool activation = reason == Qt::ActiveWindowFocusReason;
    bool firstActivation = activation && !firstActivationSeen_;
    if (activation) firstActivationSeen_ = true;
    if ((!activation && reason != Qt::PopupFocusReason) || firstActivation) open_();
  }
  return QObject::eventFilter(watched, event);
}

void comeForward(QWidget* window, const std::string& activationToken) {
  // The toolkit's Wayland back end hands this variable to the compositor with the request,
  // and removes it once used.
  if (!activationToken.empty())
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(activationToken));
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace quelta::gui
