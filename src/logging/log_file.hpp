// Opening the launcher's own log files so that another user of the machine can neither read
// them nor make the launcher write where they choose: a link is never followed, a file that is
// not this user's own is never written to or emptied, and a new file is open to this user
// alone. Only async-signal-safe calls, so that the crash handler uses the same code.
#pragma once

namespace quelta::logging::detail {

// Creates folder with its missing parents (0700). A private folder must then be a real folder
// of this user, not a link, and is closed to group and others (0700) when it is not yet.
// False when the folder cannot be used.
bool prepareFolder(const char* folder, bool isPrivate);

// Opens path for writing, never through a link: a missing file is created exclusively (0600);
// an existing one is used only when it is a regular file of this user with no other name (its
// mode narrowed to 0600). It is then emptied when truncate is set, else appended to. Returns
// the descriptor (close-on-exec), or -1 with nothing written when any of that fails.
int openLogFile(const char* path, bool truncate);

}  // namespace quelta::logging::detail
