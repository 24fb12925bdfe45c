// The maintenance actions of the settings dialog (verify and repair, remove unused files,
// uninstall) and the message boxes the settings share. Everything runs on the window thread;
// each action first refuses while a game client runs, since the clients hold the game files
// open, and removing or uninstalling also refuse during an update run, whose files they
// would delete.
#pragma once

#include <QtCore/QString>
#include <chrono>

#include "app/maintenance.hpp"

class QWidget;

namespace quelta::gui {

struct ui;

// Remove unused files waits this long at most for the file list.
inline constexpr std::chrono::seconds cleanLimit{30};

// An information box with OK, owned by owner; returns once it is dismissed.
void tell(QWidget* owner, const QString& title, const QString& text);
// A question box with Yes and No, No the default, owned by owner; true only for Yes.
bool confirm(QWidget* owner, const QString& title, const QString& text);

// A game client runs or is being started.
bool clientsBusy(const ui& u);
// True, after telling the player under title, when a game client runs or is being started.
bool maintenanceBlocked(ui& u, const QString& title);

// Starts a full verify-and-repair run; nothing at all while a run goes on or after an
// uninstall (updateDone false).
void startVerify(ui& u);
// Removes the files the current game version does not use, after the player confirms in a
// box owned by owner. The file list is fetched by a task while a busy box, whose Cancel ends
// the action, keeps the window answering.
void doClean(ui& u, QWidget* owner);
// The result box's text of a clean-up.
QString cleanReport(const app::CleanResult& cleaned);
// Removes the game files after the player confirms in a box owned by owner; the window then
// stays in the game-removed state until the launcher restarts.
void doUninstall(ui& u, QWidget* owner);
// Checks that the game folder can be changed and, where a grant of rights to this user can
// fix it, asks the system for one (after the player confirms in a box owned by owner); a
// folder that can be changed again is checked for updates at once.
void doRepairAccess(ui& u, QWidget* owner);

}  // namespace quelta::gui
