// The pieces the settings dialog's sections are built of: section captions, option rows and
// push buttons, so that every section looks the same.
#pragma once

#include <QtCore/QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace quelta::gui {

// A section caption: bold, 7 points at 96 dots per inch.
QLabel* caption(const QString& title);
// A push button that Enter does not press, named for tests; minWidth 0 leaves its width alone.
QPushButton* button(const QString& title, const char* name, int minWidth = 0);
// A row without margins, spacing 8.
QHBoxLayout* rowLayout();
// An option row: the caption label (at least 150 wide), the control, a stretching spacer.
QHBoxLayout* row(const QString& title, QWidget* control);

}  // namespace quelta::gui
