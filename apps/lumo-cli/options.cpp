#include "options.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "app/servers.hpp"
#include "config/config.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "mco/mco.hpp"
#include "platform/platform.hpp"
#include "prefs/prefs.hpp"
#include "qxd9/qxd9.hpp"

namespace lumo_cli {

namespace {

using namespace quelta;

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// What the settings dialog shows when the display mode file is not usable.
constexpr mco::Mode dialogDefaultMode{1920, 1080, true};

constexpr std::string_view times = "\xC3\x97";  // U+00D7, the multiplication sign

// ---- reading values ----

struct Size {
  int width = 0;
  int height = 0;
};

// "WxH" or "W×H", each side 1 to 32767.
std::optional<Size> parseSize(std::string_view text) {
  size_t sep = text.find('x');
  size_t sepLen = 1;
  if (sep == std::string_view::npos) {
    sep = text.find(times);
    sepLen = times.size();
  }
  if (sep == std::string_view::npos) return std::nullopt;
  auto w = parseInt(trimSpace(text.substr(0, sep)));
  auto h = parseInt(trimSpace(text.substr(sep + sepLen)));
  if (!w || !h || *w < 1 || *w > 32767 || *h < 1 || *h > 32767) return std::nullopt;
  return Size{static_cast<int>(*w), static_cast<int>(*h)};
}

std::optional<bool> parseSwitch(std::string_view text) {
  for (std::string_view on : {"on", "true", "1"})
    if (equalFold(text, on)) return true;
  for (std::string_view off : {"off", "false", "0"})
    if (equalFold(text, off)) return false;
  return std::nullopt;
}

std::optional<std::string> parseQuality(std::string_view text) {
  for (const auto& q : qxd9::QualityOptions)
    if (equalFold(text, q.Value) || equalFold(text, q.Label)) return std::string(q.Value);
  return std::nullopt;
}

// -1 for auto, else the percentage.
std::optional<int> parseUIScale(std::string_view text) {
  if (equalFold(text, "auto")) return -1;
  if (text.ends_with('%')) text.remove_suffix(1);
  auto n = parseInt(text);
  if (!n || *n < 100 || *n > 400) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<int> parseFpsCounter(std::string_view text) {
  for (const auto& f : qxd9::FpsCounterOptions)
    if (equalFold(text, f.Label) || text == std::to_string(f.Value)) return f.Value;
  return std::nullopt;
}

// ---- showing ----

std::string onOff(bool b) { return b ? "on" : "off"; }

std::string qualityText(const std::string& value) {
  for (const auto& q : qxd9::QualityOptions)
    if (q.Value == value) return fmt::format("{} ({})", q.Value, q.Label);
  return value;
}

std::string uiScaleText(const qxd9::Settings& s) {
  if (s.UIAuto) return "auto";
  if (s.UIScale == 0) return "as set in QXD9.ini";
  return fmt::format("{}%", s.UIScale);
}

std::string fpsText(int value) {
  for (const auto& f : qxd9::FpsCounterOptions)
    if (f.Value == value) return toLower(f.Label);
  return std::to_string(value);
}

// Everything `options` shows, read afresh.
struct Snapshot {
  std::string gameDir;
  mco::Loaded display;
  app::GraphicsInfo graphics;
  bool multiClient = false;
  std::string server;
};

Snapshot snapshot(const app::App& a) {
  return {a.Config.GameDir, mco::Load(a.Config.GameDir), a.Graphics(), !a.Preferences.Load().SingleClient,
          a.Preferences.EffectiveEnvironment().name};
}

void print(const Snapshot& s, bool json) {
  if (json) {
    json::Value out = json::Value::object();
    out["gameDir"] = s.gameDir;
    out["display"] = {{"ok", s.display.ok},
                      {"width", s.display.mode.Width},
                      {"height", s.display.mode.Height},
                      {"fullscreen", s.display.mode.Fullscreen}};
    out["graphics"] = json::encode(s.graphics);
    out["multiClient"] = s.multiClient;
    out["server"] = s.server;
    std::printf("%s\n", json::dump(out).c_str());
    return;
  }
  const auto& g = s.graphics.Settings;
  std::string resolution =
      s.display.ok ? fmt::format("{} {} {}", s.display.mode.Width, times, s.display.mode.Height)
                   : "not set";
  std::printf("game-dir: %s\n", s.gameDir.c_str());
  std::printf("resolution: %s\n", resolution.c_str());
  std::printf("fullscreen: %s\n",
              s.display.ok ? onOff(s.display.mode.Fullscreen).c_str() : "not set");
  std::printf("graphics: %s\n", s.graphics.Available
                                    ? "available"
                                    : "not available (no d3d9.dll in the game folder)");
  std::printf("quality: %s\n", qualityText(g.Quality).c_str());
  std::printf("ui-scale: %s\n", uiScaleText(g).c_str());
  std::printf("vsync: %s\n", onOff(g.VSync).c_str());
  std::printf("fps-counter: %s\n", fpsText(g.FpsCounter).c_str());
  std::printf("reshade: %s\n", onOff(g.ReShade).c_str());
  std::printf("multi-client: %s\n", onOff(s.multiClient).c_str());
  std::printf("server: %s\n", s.server.c_str());
}

// ---- set ----

// The checked pairs of `options set`, ready to apply.
struct Changes {
  std::optional<bool> multiClient;
  std::vector<std::function<void(qxd9::Settings&)>> graphics;  // in the order given
  std::optional<int> width, height;
  std::optional<bool> fullscreen;
  std::optional<config::Environment> server;
};

// The servers the dialog would offer: dev only in developer mode, staging where the server
// section is shown.
bool serverOffered(const app::App& a, const config::Environment& env) {
  if (env == config::Production) return true;
  if (env == config::Dev) return prefs::IsDev();
  if (env == config::Staging) return app::ServerChoiceShown(a.Config, a.Preferences);
  return false;
}

// Checks one pair and records it; the text of the usage error otherwise.
std::optional<std::string> addPair(const app::App& a, const std::string& pair, Changes& c) {
  if (pair == "defaults") {
    c.graphics.push_back([](qxd9::Settings& s) {
      const qxd9::Settings& d = qxd9::DefaultSettings;
      s.Quality = d.Quality;
      s.VSync = d.VSync;
      s.FpsCounter = d.FpsCounter;
      s.ReShade = d.ReShade;
    });
    return std::nullopt;
  }
  size_t eq = pair.find('=');
  if (eq == std::string::npos) return fmt::format("{}: expected KEY=VALUE", pair);
  const std::string key = pair.substr(0, eq);
  const std::string value = pair.substr(eq + 1);
  auto bad = [&](std::string_view expected) {
    return fmt::format("{}: {} expects {}", pair, key, expected);
  };

  if (key == "resolution") {
    auto size = parseSize(value);
    if (!size) return bad("WIDTHxHEIGHT, each 1 to 32767");
    c.width = size->width;
    c.height = size->height;
  } else if (key == "fullscreen" || key == "vsync" || key == "reshade" || key == "multi-client") {
    auto on = parseSwitch(value);
    if (!on) return bad("on, off, true, false, 1 or 0");
    if (key == "fullscreen")
      c.fullscreen = *on;
    else if (key == "multi-client")
      c.multiClient = *on;
    else if (key == "vsync")
      c.graphics.push_back([on = *on](qxd9::Settings& s) { s.VSync = on; });
    else
      c.graphics.push_back([on = *on](qxd9::Settings& s) { s.ReShade = on; });
  } else if (key == "quality") {
    auto quality = parseQuality(value);
    if (!quality) return bad("Off, Balanced, High or Ultra (or the labels Low, Medium)");
    c.graphics.push_back([quality = *quality](qxd9::Settings& s) { s.Quality = quality; });
  } else if (key == "ui-scale") {
    auto scale = parseUIScale(value);
    if (!scale) return bad("auto or a size of 100 to 400");
    c.graphics.push_back([scale = *scale](qxd9::Settings& s) {
      s.UIAuto = scale == -1;
      if (scale != -1) s.UIScale = scale;
    });
  } else if (key == "fps-counter") {
    auto fps = parseFpsCounter(value);
    if (!fps) return bad("off, compact, detailed, 0, 1 or 2");
    c.graphics.push_back([fps = *fps](qxd9::Settings& s) { s.FpsCounter = fps; });
  } else if (key == "server") {
    config::Environment env{value};
    if (!env.Valid() || !serverOffered(a, env))
      return bad("a server this launcher offers (production)");
    c.server = env;
  } else {
    return fmt::format("{}: unknown key {}", pair, key);
  }
  return std::nullopt;
}

// One failed step: the dialog's message on standard error.
void report(bool& allSaved, const std::string& message) {
  std::fprintf(stderr, "%s\n", escapeControls(message).c_str());
  allSaved = false;
}

void saveMultiClient(const app::App& a, const Changes& c, bool& allSaved) {
  if (!c.multiClient || *c.multiClient == !a.Preferences.Load().SingleClient) return;
  if (Error err = a.Preferences.SetMultiClient(*c.multiClient))
    report(allSaved, "Could not save the setting: " + err.text());
}

void saveGraphics(const app::App& a, const Changes& c, bool& allSaved) {
  if (c.graphics.empty()) return;
  app::GraphicsInfo info = a.Graphics();
  if (!info.Available) {
    report(allSaved, "Could not save the graphics settings: no d3d9.dll in the game folder");
    return;
  }
  qxd9::Settings s = info.Settings;
  for (const auto& change : c.graphics) change(s);
  if (Error err = a.SaveGraphics(s).err)
    report(allSaved, "Could not save the graphics settings: " + err.text());
}

void saveDisplayMode(const app::App& a, const Changes& c, bool& allSaved) {
  if (!c.width && !c.fullscreen) return;
  mco::Loaded current = mco::Load(a.Config.GameDir);
  mco::Mode mode = current.ok ? current.mode : dialogDefaultMode;
  if (c.width) {
    mode.Width = *c.width;
    mode.Height = *c.height;
  }
  if (c.fullscreen) mode.Fullscreen = *c.fullscreen;
  Error err = mco::Save(a.Config.GameDir, mode.Width, mode.Height, mode.Fullscreen);
  if (is(err, mco::ErrNotInstalled)) {
    report(allSaved,
           "Resolution and fullscreen live in a game file, so they can only be saved once the game "
           "has finished "
           "downloading.");
  } else if (err) {
    report(allSaved, "Could not save the video settings: " + err.text());
  }
}

void saveServer(const app::App& a, const Changes& c, bool& allSaved) {
  if (!c.server || *c.server == a.Preferences.EffectiveEnvironment()) return;
  Error err = a.Preferences.update([&](prefs::Prefs& p) { p.Environment = *c.server; });
  if (err) report(allSaved, "Could not save the environment: " + err.text());
}

int runSet(const OptionsCommand& command, app::App& a, const bool& noted) {
  Changes changes;
  for (const auto& pair : command.pairs) {
    if (auto problem = addPair(a, pair, changes)) {
      std::fprintf(stderr, "lumo-cli: options set: %s\n", problem->c_str());
      return exitUsage;
    }
  }
  bool allSaved = true;
  saveMultiClient(a, changes, allSaved);
  saveGraphics(a, changes, allSaved);
  saveDisplayMode(a, changes, allSaved);
  saveServer(a, changes, allSaved);
  print(snapshot(a), command.json);
  return allSaved && !noted ? 0 : exitFailure;
}

int runFit(const OptionsCommand& command, const app::App& a) {
  platform::ScreenSize screen;
  if (!command.screen.empty()) {
    auto size = parseSize(command.screen);
    if (!size) {
      std::fprintf(stderr,
                   "lumo-cli: options fit: --screen expects WIDTHxHEIGHT, each 1 to 32767\n");
      return exitUsage;
    }
    screen = {size->width, size->height};
  } else {
    screen = platform::primaryScreenSize();
  }
  if (screen.width <= 0 || screen.height <= 0) {
    std::printf("screen size unknown\n");
    return 0;
  }
  mco::FitResult r = mco::FitToScreen(a.Config.GameDir, screen.width, screen.height);
  if (r.err) {
    std::fprintf(stderr, "resolution: could not fit to %dx%d: %s\n", screen.width, screen.height,
                 escapeControls(r.err.text()).c_str());
    return exitFailure;
  }
  if (r.changed) {
    std::printf("resolution: %dx%d does not fit a %dx%d screen, now %dx%d\n", r.before.Width,
                r.before.Height, screen.width, screen.height, r.after.Width, r.after.Height);
  } else if (r.before == mco::Mode{}) {
    std::printf("resolution: not set\n");
  } else {
    std::printf("resolution: %dx%d fits a %dx%d screen\n", r.before.Width, r.before.Height,
                screen.width, screen.height);
  }
  return 0;
}

}  // namespace

std::unique_ptr<OptionsCommand> addOptions(CLI::App& cli) {
  auto c = std::make_unique<OptionsCommand>();
  c->options = cli.add_subcommand(
      "options", "Show the game's display and graphics options, multi-client and server");
  c->options->add_flag("--json", c->json, "Print them as one JSON object");
  c->set = c->options->add_subcommand("set", "Change options: KEY=VALUE pairs, or defaults");
  c->set
      ->add_option("PAIRS", c->pairs,
                   "resolution=WxH fullscreen= vsync= reshade= multi-client= (on/off) quality= "
                   "ui-scale=(auto|100-400) fps-counter=(off|compact|detailed) server= defaults")
      ->required();
  c->set->add_flag("--json", c->json, "Print the result as one JSON object");
  c->fit = c->options->add_subcommand("fit", "Fit the stored display mode to the screen");
  c->fit->add_option("--screen", c->screen, "Screen size WxH instead of the primary screen's");
  return c;
}

int runOptions(const OptionsCommand& command, app::App& a) {
  bool noted = false;
  a.OnNote = [&noted](const std::string& text) {
    std::fprintf(stderr, "%s\n", escapeControls(text).c_str());
    noted = true;
  };
  if (command.fit->parsed()) return runFit(command, a);
  if (command.set->parsed()) return runSet(command, a, noted);
  print(snapshot(a), command.json);
  return noted ? exitFailure : 0;
}

void fitAfterUpdate(const app::App& a, bool quiet) {
  platform::ScreenSize screen = platform::primaryScreenSize();
  mco::FitResult r = mco::FitToScreen(a.Config.GameDir, screen.width, screen.height);
  if (quiet) return;
  if (r.err) {
    std::fprintf(stderr, "resolution: could not fit to %dx%d: %s\n", screen.width, screen.height,
                 escapeControls(r.err.text()).c_str());
  } else if (r.changed) {
    std::printf("resolution: %dx%d does not fit a %dx%d screen, now %dx%d\n", r.before.Width,
                r.before.Height, screen.width, screen.height, r.after.Width, r.after.Height);
  }
}

}  // namespace lumo_cli
