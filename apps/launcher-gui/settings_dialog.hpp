// The settings dialog: the game's display mode and graphics options, the optional packs, the
// multiple-clients switch, the maintenance buttons and the server. Everything shown is read
// afresh when it opens; nothing changed in it takes effect before "Save", which saves each
// part in turn (a failing part tells the player and the rest is still saved) and may end in
// an update run for the packs or in a restart into another server.
#pragma once

namespace quelta::gui {

struct ui;

// Builds the dialog, runs it modally over the main window and returns once it is closed.
// Window thread only.
void openSettings(ui& u);

// Starts a normal update run, which fetches the files of packs switched on and removes those
// of packs switched off; nothing while a run goes on or after an uninstall.
void startPackUpdate(ui& u);
// Starts the launcher anew and closes the main window, which ends this process; when the new
// one cannot be started, tells the player that the server changes with the next start.
void restart(ui& u);

}  // namespace quelta::gui
