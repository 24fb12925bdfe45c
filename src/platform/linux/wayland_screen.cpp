// The screen size from a Wayland compositor: the current mode of its first output (the one
// at 0,0 when several are placed), turned as the output is turned. Only libwayland-client's
// core protocol is used, so the command line program reads it as well as the window.
#include "platform/linux/wayland_screen.hpp"

#include <poll.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quelta::platform {

namespace {

struct Output {
  wl_output* proxy = nullptr;
  int x = 0, y = 0;
  int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  int width = 0, height = 0;  // the current mode, as the output's hardware has it
};

struct Registry {
  std::vector<std::unique_ptr<Output>> outputs;
};

void onGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                const char*, const char*, int32_t transform) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
  o->transform = transform;
}

void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* o = static_cast<Output*>(data);
  o->width = width;
  o->height = height;
}

void onDone(void*, wl_output*) {}
void onScale(void*, wl_output*, int32_t) {}

const wl_output_listener outputListener = {onGeometry, onMode, onDone, onScale, nullptr, nullptr};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  if (std::strcmp(interface, wl_output_interface.name) != 0) return;
  auto* r = static_cast<Registry*>(data);
  auto o = std::make_unique<Output>();
  // Version 2 is enough for every event read here, and every compositor offers it.
  o->proxy = static_cast<wl_output*>(
      wl_registry_bind(registry, name, &wl_output_interface, version < 2 ? version : 2));
  if (o->proxy == nullptr) return;
  wl_output_add_listener(o->proxy, &outputListener, o.get());
  r->outputs.push_back(std::move(o));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

bool quarterTurned(int32_t transform) {
  switch (transform) {
    case WL_OUTPUT_TRANSFORM_90:
    case WL_OUTPUT_TRANSFORM_270:
    case WL_OUTPUT_TRANSFORM_FLIPPED_90:
    case WL_OUTPUT_TRANSFORM_FLIPPED_270:
      return true;
    default:
      return false;
  }
}

ScreenSize sizeOf(const Output& o) {
  if (o.width <= 0 || o.height <= 0) return {};
  if (quarterTurned(o.transform)) return {o.height, o.width};
  return {o.width, o.height};
}

ScreenSize chosenSize(const Registry& r) {
  ScreenSize first;
  for (const auto& o : r.outputs) {
    ScreenSize size = sizeOf(*o);
    if (size.width == 0) continue;
    if (o->x == 0 && o->y == 0) return size;
    if (first.width == 0) first = size;
  }
  return first;
}

// A compositor that stopped answering (stopped in a debugger, say) must not hold up the
// command line program or the update run: each round trip gets this long.
constexpr auto answerLimit = std::chrono::seconds(2);

void onSyncDone(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener syncListener = {onSyncDone};

// wl_display_roundtrip with a time limit: true once the compositor has answered every
// request sent so far.
bool roundtrip(wl_display* d) {
  bool done = false;
  wl_callback* sync = wl_display_sync(d);
  wl_callback_add_listener(sync, &syncListener, &done);
  const auto deadline = std::chrono::steady_clock::now() + answerLimit;
  bool failed = false;
  while (!done && !failed) {
    if (wl_display_prepare_read(d) != 0) {
      failed = wl_display_dispatch_pending(d) < 0;
      continue;
    }
    wl_display_flush(d);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{wl_display_get_fd(d), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      wl_display_cancel_read(d);
      break;
    }
    failed = wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0;
  }
  wl_callback_destroy(sync);
  return done;
}

struct Disconnect {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
};

}  // namespace

ScreenSize waylandScreenSize() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return {};
  std::unique_ptr<wl_display, Disconnect> display(wl_display_connect(name));
  if (!display) return {};
  Registry r;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &registryListener, &r);
  // The first round trip lists the globals, the second delivers the outputs' events.
  bool answered = roundtrip(display.get()) && roundtrip(display.get());
  ScreenSize size = answered ? chosenSize(r) : ScreenSize{};
  for (const auto& o : r.outputs) wl_output_destroy(o->proxy);
  wl_registry_destroy(registry);
  return size;
}

}  // namespace quelta::platform
