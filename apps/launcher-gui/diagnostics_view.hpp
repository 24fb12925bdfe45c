// The window's side of the diagnostics: the notice of a crash the last run ended with, shown
// once per report, and the export of the diagnostics archive from the settings dialog.
// Nothing here sends anything anywhere.
#pragma once

#include <QtCore/QString>
#include <string>

class QMessageBox;
class QWidget;

namespace quelta::gui {

struct ui;

// When the launcher's newest crash report has not been shown yet: a box over the main window
// titled "Lumo Quelta" saying "The launcher stopped unexpectedly last time", with "Show
// report" (the report in a window of its own), "Copy" (the report to the clipboard) and
// "Close". The box does not block the window. Returns it, or null when there is nothing to
// tell.
QMessageBox* showCrashNotice(ui& u);

// Writes the diagnostics archive into folder (the player's download folder, else the home
// folder, when empty) and tells where it is in a box owned by owner, with "Open folder".
void exportDiagnostics(ui& u, QWidget* owner, const std::string& folder = "");

// The folder exportDiagnostics writes to by default.
std::string diagnosticsFolder();

}  // namespace quelta::gui
