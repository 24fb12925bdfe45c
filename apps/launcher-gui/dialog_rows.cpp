/*
 * Builds labels, buttons and rows without a parent; Qt gives the widgets their owner once the
 * caller's layout is installed in a dialog.
 */
#include "dialog_rows.hpp"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace quelta::gui {

QLabel* caption(const QString& title) {
  auto* l = new QLabel(title);
  QFont font;
  font.setPixelSize(9);  // 7 points at 96 dots per inch
  font.setBold(true);
  l->setFont(font);
  return l;
}

QPushButton* button(const QString& title, const char* name, int minWidth) {
  auto* b = new QPushButton(title);
  b->setObjectName(QLatin1String(name));
  // Inside a QDialog, push buttons are auto-default unless told otherwise, and Enter would press
  // one.
  b->setAutoDefault(false);
  if (minWidth > 0) b->setMinimumWidth(minWidth);
  return b;
}

QHBoxLayout* rowLayout() {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  return row;
}

QHBoxLayout* row(const QString& title, QWidget* control) {
  QHBoxLayout* r = rowLayout();
  auto* l = new QLabel(title);
  l->setMinimumWidth(150);
  r->addWidget(l);
  r->addWidget(control);
  // Takes up the spare width, so the control stays next to its label.
  r->addStretch();
  return r;
}

}  // namespace quelta::gui
