// The screen size through libX11 and the RandR extension, or from the Wayland compositor
// when there is no X display. Qt is not involved: the command line program fits display modes
// too, and the toolkit reports sizes scaled for the desktop.
#include <cstdlib>
#include <memory>
#include <optional>

// Our headers come first: Xlib defines macros (None, Status, Bool) that would clash in them.
// clang-format off
#include "platform/platform.hpp"
#include "platform/linux/wayland_screen.hpp"
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

namespace quelta::platform {

namespace {

// Xlib's default handler ends the process on a protocol error (an output unplugged between
// two requests); while a query runs, errors only mark it failed.
bool protocolErrorSeen = false;
int recordProtocolError(Display*, XErrorEvent*) {
  protocolErrorSeen = true;
  return 0;
}

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct FreeResources {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct FreeCrtc {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
struct FreeOutput {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};

using CrtcInfo = std::unique_ptr<XRRCrtcInfo, FreeCrtc>;

bool active(const CrtcInfo& c) { return c && c->mode != None && c->width > 0 && c->height > 0; }

ScreenSize sizeOf(const CrtcInfo& c) {
  return {static_cast<int>(c->width), static_cast<int>(c->height)};
}

std::optional<ScreenSize> primaryOutputSize(Display* d, Window root, XRRScreenResources* res) {
  RROutput primary = XRRGetOutputPrimary(d, root);
  if (primary == None) return std::nullopt;
  std::unique_ptr<XRROutputInfo, FreeOutput> output(XRRGetOutputInfo(d, res, primary));
  if (!output || output->crtc == None) return std::nullopt;
  CrtcInfo crtc(XRRGetCrtcInfo(d, res, output->crtc));
  if (!active(crtc)) return std::nullopt;
  return sizeOf(crtc);
}

std::optional<ScreenSize> randrSize(Display* d, Window root) {
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(d, &eventBase, &errorBase)) return std::nullopt;
  std::unique_ptr<XRRScreenResources, FreeResources> res(XRRGetScreenResourcesCurrent(d, root));
  if (!res) return std::nullopt;
  if (auto size = primaryOutputSize(d, root, res.get())) return size;
  std::optional<ScreenSize> first;
  for (int i = 0; i < res->ncrtc; ++i) {
    CrtcInfo crtc(XRRGetCrtcInfo(d, res.get(), res->crtcs[i]));
    if (!active(crtc)) continue;
    if (crtc->x == 0 && crtc->y == 0) return sizeOf(crtc);
    if (!first) first = sizeOf(crtc);
  }
  return first;
}

}  // namespace

ScreenSize primaryScreenSize() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return waylandScreenSize();
  std::unique_ptr<Display, CloseDisplay> d(XOpenDisplay(name));
  if (!d) return {};
  protocolErrorSeen = false;
  auto previous = XSetErrorHandler(recordProtocolError);
  Window root = DefaultRootWindow(d.get());
  std::optional<ScreenSize> size = randrSize(d.get(), root);
  if (!size) {
    int screen = DefaultScreen(d.get());
    size = ScreenSize{DisplayWidth(d.get(), screen), DisplayHeight(d.get(), screen)};
  }
  XSync(d.get(), False);
  XSetErrorHandler(previous);
  if (protocolErrorSeen || size->width <= 0 || size->height <= 0) return {};
  return *size;
}

}  // namespace quelta::platform
