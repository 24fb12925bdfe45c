// Talks to the X server itself, as a window manager would. Kept apart from the toolkit's
// headers, whose names the X headers' macros clash with.
#pragma once

#include <string>

// Sends WM_DELETE_WINDOW to the top-level window with this exact title on $DISPLAY; false
// when there is no display or no such window.
bool askToClose(const char* title);
// The title of the top-level window that has the input focus; "" for none.
std::string focusedTitle();
// Gives the input focus to the root window.
bool focusRoot();
