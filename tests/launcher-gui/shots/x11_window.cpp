/*
 * Reads the window tree and sends requests straight through Xlib, without a toolkit. Each entry
 * point opens its own connection to $DISPLAY; topTitle and askToClose close theirs before
 * returning, while coverScreen keeps its connection, since its window lasts only as long as that.
 * The two that look at other programs' windows first install ignoreXError, which is process-wide
 * and stays installed after they return.
 */
#include "x11_window.hpp"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A window may go away while the tree is walked; Xlib's default handler would end the
// program for that error.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Depth first: a window's own name is tested before its children, and the search stops at the
// first match. Returns 0 when nothing in the subtree has the exact title.
Window findByName(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i) found = findByName(d, children[i], title);
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

std::string topTitle() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return "";
  XSetErrorHandler(ignoreXError);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::string title;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
    // Children come bottom to top.
    for (unsigned i = count; i-- > 0 && title.empty();) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(d, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable)
        continue;
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(d);
  return title;
}

[[noreturn]] void coverScreen(const char* title) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) std::exit(1);
  int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0,
                                 static_cast<unsigned>(DisplayWidth(d, screen)),
                                 static_cast<unsigned>(DisplayHeight(d, screen)), 0, 0, 0);
  XStoreName(d, w, title);
  XMapRaised(d, w);
  XSync(d, False);
  std::printf("covered\n");
  // Flushed by hand because the process never returns from here, and a piped stdout would
  // otherwise hold the line in its buffer.
  std::fflush(stdout);
  for (;;) ::pause();
}

bool askToClose(const char* title) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XSetErrorHandler(ignoreXError);
  // On a busy machine the window may be named a moment after the launcher logs its first steps.
  Window w = findByName(d, DefaultRootWindow(d), title);
  // At most 100 waits of 50 ms, so a missing window costs about five seconds before the answer is
  // false.
  for (int tries = 0; w == 0 && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w = findByName(d, DefaultRootWindow(d), title);
  }
  if (w != 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which then decides itself whether to close.
    XSendEvent(d, w, False, NoEventMask, &ev);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return w != 0;
}
