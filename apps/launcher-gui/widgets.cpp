#include "widgets.hpp"

#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "colours.hpp"

namespace quelta::gui {

namespace {

bool activationKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space;
}

// The focus ring: a line along the inside of the widget's edge, so that the keyboard's and
// the controller's place is seen from across the room.
void drawFocusRing(QPainter& p, const QRect& area, const QColor& colour) {
  p.setPen(QPen(colour, 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(area.adjusted(1, 1, -1, -1));
}

}  // namespace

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
  if (onResize) onResize();
}

ImageView::ImageView(std::optional<QImage> image, std::function<void()> onClick)
    : image_(std::move(image)), onClick_(std::move(onClick)) {
  if (onClick_) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
  }
}

void ImageView::paintEvent(QPaintEvent*) {
  if (!image_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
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

bool KeyWatch::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) onKey_(static_cast<QKeyEvent*>(event)->key());
  return QObject::eventFilter(watched, event);
}

void PaintedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (paint) paint(p, rect());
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
