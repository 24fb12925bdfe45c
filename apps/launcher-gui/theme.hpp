// The window's look outside the main window: the settings dialog, message boxes, busy boxes,
// tooltips and the log view take the main window's colours rather than the toolkit's light
// defaults.
#pragma once

#include <QtCore/Qt>
#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

namespace quelta::gui {

// The dark palette: window background, card-coloured buttons, muted labels, bright text in
// fields of the field colour, amber selection.
QPalette darkPalette();
// Gives the whole program that palette, tooltips included, with the Fusion style that draws
// it. Before the first widget is made.
void applyTheme();
// The frame a modal dialog has: a title and a close button, neither minimise nor maximise.
inline constexpr Qt::WindowFlags modalFrame =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
// Gives a dialog or message box that frame.
inline void frameAsModal(QWidget* w) { w->setWindowFlags(modalFrame); }

}  // namespace quelta::gui
