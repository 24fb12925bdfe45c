// The window's own widget kinds: the fixed main window with its picture, the cards, the
// clickable image views and the custom-painted PLAY button.
#pragma once

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace quelta::gui {

// The top-level window: draws the background picture, or the window colour without one.
class MainWindow : public QWidget {
 public:
  MainWindow();
  void setBackground(std::optional<QImage> picture);
  // Decides whether a close may happen; absent: it may.
  std::function<bool()> allowClose;
  // Called once, after the first frame was painted.
  std::function<void()> onFirstPaint;
  // Called after the window's language changed.
  std::function<void()> onLanguageChange;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::optional<QPixmap> background_;
  bool painted_ = false;
};

// A card: its frosted picture, or the solid card colour until it has one.
class Card : public QWidget {
 public:
  Card();
  void setFrost(const QImage& frost) {
    frost_ = QPixmap::fromImage(frost);
    update();
  }
  bool frosted() const { return frost_.has_value(); }
  // Called after the card changed its size (a message that takes a second line).
  std::function<void()> onResize;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::optional<QPixmap> frost_;
};

// A picture scaled to fit with its aspect ratio kept. Clickable ones take keyboard focus and
// answer a left-button press, Enter or Space.
class ImageView : public QLabel {
 public:
  explicit ImageView(std::optional<QImage> image, std::function<void()> onClick = {});

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::optional<QImage> image_;
  std::function<void()> onClick_;
};

// A one-line label that keeps to the room its layout gives it: a longer text is drawn cut
// with "…", and the whole text is its tooltip. For the status row of the fixed-size window,
// where a longer translation must not push the rest out.
class FittingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;
  // The text is longer than the room and is drawn cut.
  bool cut() const;
  // Up to this width the label keeps its whole text, so that its neighbours give way first.
  void keepUpTo(int width) { keep_ = width; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int keep_ = 0;
};

// Sets a button's text, cut with "…" to the width the button has when the text needs more;
// tip becomes its tooltip, after the whole text when the text is cut.
void setFittedText(QAbstractButton* button, const QString& text, const QString& tip);

// The news card's headlines, one a line, as plain text. With links it takes the focus: Tab and
// Shift+Tab go from entry to entry before they leave it, the entry with the focus has a ring,
// and Enter, Space or a left press on an entry hands its index to onOpen.
class NewsList : public QLabel {
 public:
  NewsList();
  // The entries that have a link; the lines of the text are the entries, in order.
  void setLinks(std::vector<bool> linked);
  int current() const { return current_; }
  std::function<void(int)> onOpen;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The entry at or after from (before it, backwards) that has a link; -1 when none.
  int linkedFrom(int from, int step) const;
  QRect lineRect(int index) const;
  std::vector<bool> linked_;
  int current_ = -1;
};

// Passes every key press of the widgets it watches to onKey, and lets the widget have it too.
class KeyWatch : public QObject {
 public:
  explicit KeyWatch(std::function<void(int)> onKey, QObject* parent)
      : QObject(parent), onKey_(std::move(onKey)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(int)> onKey_;
};

// A widget painted by its owner; left-button presses go to onPress.
class PaintedButton : public QWidget {
 public:
  std::function<void(QPainter&, const QRect&)> paint;
  std::function<void()> onPress;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace quelta::gui
