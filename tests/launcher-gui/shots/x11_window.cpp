#include "x11_window.hpp"

#include <X11/Xlib.h>

#include <cstring>
#include <string>

namespace {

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

std::string focusedTitle() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return "";
  Window w = 0;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  std::string title;
  // The focus may rest on a child of the top-level window; walk up to the named one.
  while (w != 0 && w != PointerRoot && w != DefaultRootWindow(d)) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
      title = name;
      XFree(name);
      break;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    w = parent;
  }
  XCloseDisplay(d);
  return title;
}

bool focusRoot() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XSetInputFocus(d, DefaultRootWindow(d), RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool askToClose(const char* title) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  Window w = findByName(d, DefaultRootWindow(d), title);
  if (w != 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return w != 0;
}
