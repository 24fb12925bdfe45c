/*
 * Paints the launcher window's own widgets and turns mouse, keyboard, focus and tooltip events
 * into calls on callbacks their owner supplies. The widgets hold little state, chiefly pictures,
 * the news entry in focus and a flag for the first frame, and leave decisions such as whether a
 * close may happen to those callbacks. Setters store the new state and call update(), so drawing
 * follows in a later paintEvent. NewsList relies on its text having one line per entry, since hit
 * testing and the focus ring both work from the line height.
 */
#include "widgets.hpp"

#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QToolTip>
#include <algorithm>

#include "colours.hpp"

namespace quelta::gui {

namespace {

// Qt reports the main Return key and the keypad's Enter as different keys, so both are tested.
bool activationKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space;
}

// The focus ring: a line along the inside of the widget's edge, so that the keyboard's and
// the controller's place is seen from across the room.
void drawFocusRing(QPainter& p, const QRect& area, const QColor& colour) {
  // The pen is centred on the rectangle's edge, so insetting by 1 keeps a 2 wide line inside. In a
  // 16 by 16 area the 14 by 14 rectangle's stroke spans exactly 0 to 16.
  p.setPen(QPen(colour, 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(area.adjusted(1, 1, -1, -1));
}

}  // namespace

// The attribute tells Qt not to clear the area before painting, so both branches of paintEvent
// must fill the whole rect.
MainWindow::MainWindow() { setAttribute(Qt::WA_OpaquePaintEvent); }

void MainWindow::setBackground(std::optional<QImage> picture) {
  if (picture)
    background_ = QPixmap::fromImage(*picture);
  else
    background_.reset();
  update();
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (background_) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), *background_);
  } else {
    p.fillRect(rect(), colours::window);
  }
  if (!painted_) {
    // Set before the call, so a repaint caused by the callback cannot run it a second time.
    painted_ = true;
    if (onFirstPaint) onFirstPaint();
  }
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange && onLanguageChange) onLanguageChange();
  QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!allowClose || allowClose())
    event->accept();
  else
    event->ignore();
}

Card::Card() { setAttribute(Qt::WA_OpaquePaintEvent); }

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (frost_)
    p.drawPixmap(rect(), *frost_);
  else
    p.fillRect(rect(), colours::card);
}

void Card::resizeEvent(QResizeEvent*) {
  // The frost callback ends in setFrost, which repaints but changes no size, so this does not
  // loop.
  if (onResize) onResize();
}

ImageView::ImageView(std::optional<QImage> image, std::function<void()> onClick)
    : image_(std::move(image)), onClick_(std::move(onClick)) {
  if (onClick_) {
    // TabFocus leaves out clicks, so pressing an icon does not take the focus from the field being
    // typed in.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
  }
}

void ImageView::paintEvent(QPaintEvent*) {
  if (!image_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // A 200 by 100 picture in a 16 by 16 view becomes 16 by 8, drawn at the left edge with its top
  // at 4.
  QSize fitted = image_->size().scaled(size(), Qt::KeepAspectRatio);
  QRect target(QPoint(0, (height() - fitted.height()) / 2), fitted);
  p.drawImage(target, *image_);
  if (hasFocus()) drawFocusRing(p, rect(), colours::amber);
}

void ImageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onClick_) onClick_();
  event->accept();
}

void ImageView::keyPressEvent(QKeyEvent* event) {
  if (activationKey(event) && onClick_) {
    onClick_();
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

NewsList::NewsList() {
  setTextFormat(Qt::PlainText);
  setFocusPolicy(Qt::NoFocus);
}

void NewsList::setLinks(std::vector<bool> linked) {
  linked_ = std::move(linked);
  // New links restart at the first linked entry. With {false, true, false, true} current_ is 1,
  // Tab moves it to 3, and the next Tab finds -1 and leaves the list.
  current_ = linkedFrom(0, 1);
  const bool any = current_ >= 0;
  setFocusPolicy(any ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

int NewsList::linkedFrom(int from, int step) const {
  // The bounds are tested before the first access, so callers may pass -1 or the list's size and
  // get -1.
  for (int i = from; i >= 0 && i < static_cast<int>(linked_.size()); i += step)
    if (linked_[static_cast<size_t>(i)]) return i;
  return -1;
}

QRect NewsList::lineRect(int index) const {
  const QRect area = contentsRect();
  const int line = fontMetrics().lineSpacing();
  return QRect(area.left(), area.top() + index * line, area.width(), line);
}

bool NewsList::event(QEvent* event) {
  // Tab walks the entries first; past the last one (the first, backwards) it leaves.
  if (event->type() == QEvent::KeyPress && hasFocus()) {
    // Handled here because QWidget::event uses Tab to move the focus before keyPressEvent would
    // see it.
    auto* key = static_cast<QKeyEvent*>(event);
    const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
    const bool backward = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (forward || backward) {
      const int next = current_ < 0 ? -1 : linkedFrom(current_ + (forward ? 1 : -1), forward ? 1 : -1);
      if (next >= 0) {
        current_ = next;
        update();
        return true;
      }
    }
  }
  return QLabel::event(event);
}

void NewsList::focusInEvent(QFocusEvent* event) {
  // Focus arriving for other reasons, such as a click or the window becoming active, keeps the
  // current entry.
  if (event->reason() == Qt::TabFocusReason) current_ = linkedFrom(0, 1);
  if (event->reason() == Qt::BacktabFocusReason) current_ = linkedFrom(static_cast<int>(linked_.size()) - 1, -1);
  QLabel::focusInEvent(event);
  update();
}

void NewsList::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus() || current_ < 0) return;
  QPainter p(this);
  drawFocusRing(p, lineRect(current_), colours::amber);
}

void NewsList::mousePressEvent(QMouseEvent* event) {
  const int line = (event->position().toPoint().y() - contentsRect().top()) / std::max(1, fontMetrics().lineSpacing());
  if (event->button() == Qt::LeftButton && line >= 0 && line < static_cast<int>(linked_.size()) &&
      linked_[static_cast<size_t>(line)] && onOpen) {
    current_ = line;
    update();
    onOpen(line);
  }
  event->accept();
}

void NewsList::keyPressEvent(QKeyEvent* event) {
  if (activationKey(event) && current_ >= 0 && onOpen) {
    onOpen(current_);
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

namespace {

const QString ellipsis = QStringLiteral("\u2026");

}  // namespace

QSize FittingLabel::minimumSizeHint() const {
  QSize least = QLabel::minimumSizeHint();
  const QMargins m = contentsMargins();
  const int whole = fontMetrics().horizontalAdvance(text()) + m.left() + m.right();
  // With no margins and keep_ at 330, a 200 wide text asks for 200 and a 400 wide one for 330.
  // With keep_ at 0 the label may shrink to the ellipsis alone.
  least.setWidth(std::max(std::min(whole, keep_), fontMetrics().horizontalAdvance(ellipsis) + m.left() + m.right()));
  return least;
}

bool FittingLabel::cut() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

void FittingLabel::paintEvent(QPaintEvent* event) {
  if (!cut()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect();
  // Only the drawing is shortened; text() stays whole, which cut() and the tooltip depend on.
  p.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine,
             fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

bool FittingLabel::event(QEvent* event) {
  // A tooltip set explicitly wins and is left to QLabel.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (cut()) QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    else QToolTip::hideText();
    return true;
  }
  return QLabel::event(event);
}

void setFittedText(QAbstractButton* button, const QString& text, const QString& tip) {
  button->setText(text);
  // The whole text must be set first, as the size hint includes it. A hint of 120 with a text of
  // 100 leaves 20 for padding and frame, so a button 90 wide has room for 70 and the text is cut.
  const int chrome = button->sizeHint().width() - button->fontMetrics().horizontalAdvance(text);
  const int room = button->width() - chrome;
  const bool cut = button->width() > 0 && button->fontMetrics().horizontalAdvance(text) > room;
  if (cut) button->setText(button->fontMetrics().elidedText(text, Qt::ElideRight, std::max(room, 0)));
  button->setToolTip(cut ? text + (tip.isEmpty() ? QString() : QStringLiteral("\n") + tip) : tip);
}

bool KeyWatch::eventFilter(QObject* watched, QEvent* event) {
  // Runs before the watched widget handles the key, so a field still holds its old text. onKey_ is
  // called unchecked and must not be empty.
  if (event->type() == QEvent::KeyPress) onKey_(static_cast<QKeyEvent*>(event)->key());
  return QObject::eventFilter(watched, event);
}

void PaintedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (paint) paint(p, rect());
  // Drawn after the owner's painting, which would otherwise cover the ring.
  if (hasFocus()) drawFocusRing(p, rect(), colours::bright);
}

void PaintedButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onPress) onPress();
  event->accept();
}

void PaintedButton::keyPressEvent(QKeyEvent* event) {
  if (activationKey(event) && onPress) {
    onPress();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quelta::gui
