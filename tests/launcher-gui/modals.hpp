// Answers the modal windows a test step opens, the way a player would: a timer finds each new
// one with QApplication::activeModalWidget and hands it to the next handler in line. Every
// message box seen is recorded. A modal window with no handler left fails the test and is
// closed, so a missing answer never hangs the suite.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressDialog>
#include <deque>
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

namespace quelta::gui::testing {

struct Box {
  std::string title;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QWidget* owner = nullptr;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  QMessageBox::StandardButtons buttons;
};

class Modals {
 public:
  using Handler = std::function<void(QWidget*)>;

  explicit Modals(std::vector<Handler> handlers = {})
      : handlers_(handlers.begin(), handlers.end()) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(10);
  }
  Modals(const Modals&) = delete;
  Modals& operator=(const Modals&) = delete;

  void then(Handler h) { handlers_.push_back(std::move(h)); }
  // Busy boxes (progress dialogs) go here, not to the handlers; without it they are left to
  // close by themselves.
  Handler onBusy;
  // Answers every modal window once the handlers are used up, in place of a failure.
  Handler otherwise;
  bool allAnswered() const { return handlers_.empty(); }
  // Stops looking, so that a later step's windows go to the Modals made for it.
  void stop() { timer_.stop(); }

  std::vector<Box> boxes;

 private:
  void look() {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible()) return;
    for (const auto& s : seen_)
      if (s == w) return;
    seen_.emplace_back(w);
    if (qobject_cast<QProgressDialog*>(w) != nullptr) {
      if (onBusy) QTimer::singleShot(0, w, [h = onBusy, w] { h(w); });
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      QAbstractButton* def = box->defaultButton();
      boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon(),
                       box->parentWidget(),
                       def != nullptr ? box->standardButton(def) : QMessageBox::NoButton,
                       box->standardButtons()});
    }
    if (handlers_.empty() && otherwise) {
      QTimer::singleShot(0, w, [h = otherwise, w] { h(w); });
      return;
    }
    if (handlers_.empty()) {
      ADD_FAILURE() << "no answer for the modal window \"" << w->windowTitle().toStdString()
                    << "\"";
      QTimer::singleShot(0, w, [w] { w->close(); });
      return;
    }
    Handler h = std::move(handlers_.front());
    handlers_.pop_front();
    // Answered from the event loop the window runs, not from inside this timer.
    QTimer::singleShot(0, w, [h = std::move(h), w] { h(w); });
  }

  std::deque<Handler> handlers_;
  std::vector<QPointer<QWidget>> seen_;
  QTimer timer_;
};

// Presses one of a message box's buttons.
inline Modals::Handler press(QMessageBox::StandardButton which) {
  return [which](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr) << "expected a message box, got " << w->windowTitle().toStdString();
    box->button(which)->click();
  };
}

}  // namespace quelta::gui::testing
