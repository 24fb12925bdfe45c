// Talks to the X server itself, as a window manager would. Kept apart from the toolkit's
// headers, whose names the X headers' macros clash with.
#pragma once

#include <string>

// Sends WM_DELETE_WINDOW to the top-level window with this exact title on $DISPLAY; false
// when there is no display or no such window.
bool askToClose(const char* title);
// The title of the topmost visible named top-level window; "" for none.
std::string topTitle();
// Puts a window with this title over the whole screen, prints "covered" and waits forever.
[[noreturn]] void coverScreen(const char* title);
