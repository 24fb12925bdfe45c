/*
 * Shows the stored options, changes them from KEY=VALUE pairs and fits the display mode to a
 * screen. addOptions binds the command line to an OptionsCommand, and runOptions picks the action
 * from the subcommand that was parsed. A set run first turns all pairs into a Changes record and
 * then saves once, so one bad pair leaves everything unsaved. Notes raised through OnNote set a
 * flag owned by runOptions; print turns it into a failing status, which is why reading must come
 * before the flag is looked at.
 */
#include "options.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "app/options.hpp"
#include "app/servers.hpp"
#include "app/system.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "outcome.hpp"
#include "translate.hpp"

namespace lumo_cli {

namespace {

using namespace quelta;

// Two bytes in UTF-8, which is why parseSize tracks the separator's length.
constexpr std::string_view times = "\xC3\x97";  // U+00D7, the multiplication sign

// ---- reading values ----

struct Size {
  int width = 0;
  int height = 0;
};

// "WxH" or "W×H", each side 1 to 32767.
std::optional<Size> parseSize(std::string_view text) {
  // A lower-case x is tried first, the multiplication sign only when there is none; "1920X1080"
  // has neither and is refused.
  size_t sep = text.find('x');
  size_t sepLen = 1;
  if (sep == std::string_view::npos) {
    sep = text.find(times);
    sepLen = times.size();
  }
  if (sep == std::string_view::npos) return std::nullopt;
  // Trimming both sides lets the form that print shows be typed back: in "1920 × 1080" the sign
  // starts at byte 5 and is 2 long, so the height is read from byte 7 as " 1080".
  auto w = parseInt(trimSpace(text.substr(0, sep)));
  auto h = parseInt(trimSpace(text.substr(sep + sepLen)));
  // The range is checked before the casts, so narrowing to int cannot change a value.
  if (!w || !h || *w < 1 || *w > 32767 || *h < 1 || *h > 32767) return std::nullopt;
  return Size{static_cast<int>(*w), static_cast<int>(*h)};
}

// An optional holding false is a valid "off", so callers must test the optional itself before its
// value. Case does not matter; other text, the empty one included, gives nullopt.
std::optional<bool> parseSwitch(std::string_view text) {
  for (std::string_view on : {"on", "true", "1"})
    if (equalFold(text, on)) return true;
  for (std::string_view off : {"off", "false", "0"})
    if (equalFold(text, off)) return false;
  return std::nullopt;
}

// The graphics choices and defaults, the same for every game folder.
const app::GraphicsInfo& graphicsChoices() {
  // Built on first use and kept until the program ends, so references into it stay valid.
  static const app::GraphicsInfo choices = app::GraphicsChoices();
  return choices;
}

// Takes the stored value or its label in any case and returns the stored value: "medium" becomes
// "Balanced".
std::optional<std::string> parseQuality(std::string_view text) {
  for (const auto& q : graphicsChoices().Qualities)
    if (equalFold(text, q.Value) || equalFold(text, q.Label)) return q.Value;
  return std::nullopt;
}

// -1 for auto, else the percentage.
std::optional<int> parseUIScale(std::string_view text) {
  // -1 cannot clash with a percentage, as those start at 100. "150%" and "150" both give 150; "99"
  // is refused.
  if (equalFold(text, "auto")) return -1;
  if (text.ends_with('%')) text.remove_suffix(1);
  auto n = parseInt(text);
  if (!n || *n < 100 || *n > 400) return std::nullopt;
  return static_cast<int>(*n);
}

// Labels match in any case, but a number must be written exactly as to_string gives it: "1"
// matches the value 1, "01" does not.
std::optional<int> parseFpsCounter(std::string_view text) {
  for (const auto& f : graphicsChoices().FpsCounters)
    if (equalFold(text, f.Label) || text == std::to_string(f.Value)) return f.Value;
  return std::nullopt;
}

// ---- showing ----

std::string onOff(bool b) { return b ? "on" : "off"; }

// The label the settings dialog shows ("Medium" for the stored "Balanced").
std::string qualityText(const std::string& value) {
  for (const auto& q : graphicsChoices().Qualities)
    if (q.Value == value) return q.Label;
  // A stored value that is not among the choices is shown as it is, so the user can see what the
  // settings hold.
  return value;
}

std::string uiScaleText(const app::GraphicsSettings& s) {
  // Tested first because choosing auto leaves the old number in UIScale, which would otherwise be
  // shown.
  if (s.UIAuto) return "auto";
  if (s.UIScale == 0) return "as set in QXD9.ini";
  return fmt::format("{}%", s.UIScale);
}

// Lower case matches the spelling that the help and error texts use; parseFpsCounter accepts the
// result either way.
std::string fpsText(int value) {
  for (const auto& f : graphicsChoices().FpsCounters)
    if (f.Value == value) return toLower(f.Label);
  return std::to_string(value);
}

// A run whose notes (already on standard error) say that something went wrong.
int failNoted(bool json, json::Value fields) {
  // Uses failShown because the notes are already on standard error; this error only sums them up.
  return failShown(json, Error::make("the options could not be read or saved as they are (see the notes above)"),
                   std::move(fields));
}

// The options as a table, or their result object; the exit status of a command that read
// them, a failure when notes came meanwhile.
int print(const app::Options& s, bool json, bool noted) {
  const app::DisplayLoaded& display = s.StoredDisplay;
  if (json) {
    json::Value out = json::Value::object();
    out["gameDir"] = s.GameDir;
    // The mode fields are written even when nothing could be loaded, so a reader must look at "ok"
    // before using them.
    out["display"] = {{"ok", display.ok},
                      {"width", display.mode.Width},
                      {"height", display.mode.Height},
                      {"fullscreen", display.mode.Fullscreen}};
    out["graphics"] = json::encode(s.Graphics);
    out["multiClient"] = s.MultiClient;
    out["server"] = s.Server.name;
    return noted ? failNoted(json, out) : succeed(json, out);
  }
  const auto& g = s.Graphics.Settings;
  std::string resolution =
      display.ok ? fmt::format("{} {} {}", display.mode.Width, times, display.mode.Height)
                 : "not set";
  std::printf("game-dir: %s\n", s.GameDir.c_str());
  std::printf("resolution: %s\n", resolution.c_str());
  std::printf("fullscreen: %s\n", display.ok ? onOff(display.mode.Fullscreen).c_str() : "not set");
  std::printf("graphics: %s\n", s.Graphics.Available
                                    ? "available"
                                    : "not available (no d3d9.dll in the game folder)");
  std::printf("quality: %s\n", qualityText(g.Quality).c_str());
  std::printf("ui-scale: %s\n", uiScaleText(g).c_str());
  std::printf("vsync: %s\n", onOff(g.VSync).c_str());
  std::printf("fps-counter: %s\n", fpsText(g.FpsCounter).c_str());
  std::printf("reshade: %s\n", onOff(g.ReShade).c_str());
  std::printf("multi-client: %s\n", onOff(s.MultiClient).c_str());
  std::printf("server: %s\n", s.Server.name.c_str());
  // The table is printed even when notes came; the exit status alone then tells of the failure,
  // since the notes have been shown.
  return noted ? exitFailure : succeed(json);
}

// ---- set ----

// The checked pairs of `options set`, ready to apply.
struct Changes {
  // An empty optional means the key was not given and its stored value is left alone. When a key
  // is repeated, the last pair wins.
  std::optional<bool> multiClient;
  // Kept as functions because they run later, on settings read at save time, and their order
  // counts: "defaults vsync=on" ends with vsync on, "vsync=on defaults" with the default.
  std::vector<std::function<void(app::GraphicsSettings&)>> graphics;  // in the order given
  // Set together by the resolution key, so optionsChange needs to test only the width.
  std::optional<int> width, height;
  std::optional<bool> fullscreen;
  std::optional<app::Environment> server;
};

// Checks one pair and records it; the text of the usage error otherwise.
std::optional<std::string> addPair(const app::App& a, const std::string& pair, Changes& c) {
  if (pair == "defaults") {
    c.graphics.push_back([](app::GraphicsSettings& s) {
      // Four fields are reset; UIAuto and UIScale are not among them and keep their values.
      const app::GraphicsSettings& d = graphicsChoices().Defaults;
      s.Quality = d.Quality;
      s.VSync = d.VSync;
      s.FpsCounter = d.FpsCounter;
      s.ReShade = d.ReShade;
    });
    return std::nullopt;
  }
  // Splits at the first equals sign, so a value may contain more of them. "=on" gives an empty
  // key, which ends as an unknown key.
  size_t eq = pair.find('=');
  if (eq == std::string::npos) return fmt::format("{}: expected KEY=VALUE", pair);
  const std::string key = pair.substr(0, eq);
  const std::string value = pair.substr(eq + 1);
  // Builds the usage error from the pair as typed, so the user sees which argument was refused.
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
    // fullscreen and multi-client are saved apart from the graphics settings, so they get their
    // own fields and not a function in the list.
    if (key == "fullscreen")
      c.fullscreen = *on;
    else if (key == "multi-client")
      c.multiClient = *on;
    else if (key == "vsync")
      c.graphics.push_back([on = *on](app::GraphicsSettings& s) { s.VSync = on; });
    else
      c.graphics.push_back([on = *on](app::GraphicsSettings& s) { s.ReShade = on; });
  } else if (key == "quality") {
    auto quality = parseQuality(value);
    if (!quality) return bad("Off, Balanced, High or Ultra (or the labels Low, Medium)");
    c.graphics.push_back([quality = *quality](app::GraphicsSettings& s) { s.Quality = quality; });
  } else if (key == "ui-scale") {
    auto scale = parseUIScale(value);
    if (!scale) return bad("auto or a size of 100 to 400");
    c.graphics.push_back([scale = *scale](app::GraphicsSettings& s) {
      // auto sets only the flag and keeps the old UIScale; a number clears the flag and replaces
      // the size.
      s.UIAuto = scale == -1;
      if (scale != -1) s.UIScale = scale;
    });
  } else if (key == "fps-counter") {
    auto fps = parseFpsCounter(value);
    if (!fps) return bad("off, compact, detailed, 0, 1 or 2");
    c.graphics.push_back([fps = *fps](app::GraphicsSettings& s) { s.FpsCounter = fps; });
  } else if (key == "server") {
    app::Environment env{value};
    // A well-formed name is not enough: the server must also be one that this App offers.
    if (!env.Valid() || !app::ServerOffered(a, env))
      return bad("a server this launcher offers (production)");
    c.server = env;
  } else {
    return fmt::format("{}: unknown key {}", pair, key);
  }
  return std::nullopt;
}

// The settings read when the graphics are saved, with the changes in the order given.
app::GraphicsSettings changedGraphics(const app::App& a, const Changes& c) {
  // Starts from the current settings, so those no pair mentions are saved back unchanged.
  app::GraphicsSettings s = app::Graphics(a).Settings;
  for (const auto& change : c.graphics) change(s);
  return s;
}

app::OptionsChange optionsChange(const app::App& a, const Changes& c) {
  app::OptionsChange change;
  // Left unset when the wanted value is already in force, so the save is not asked to change it.
  if (c.multiClient && *c.multiClient != app::MultiClientAllowed(a)) change.MultiClient = c.multiClient;
  // Without graphics pairs the field stays unset, so changing only the resolution does not rewrite
  // the graphics settings.
  if (!c.graphics.empty()) change.Graphics = changedGraphics(a, c);
  if (c.width) change.Resolution = app::DisplayResolution{*c.width, *c.height};
  change.Fullscreen = c.fullscreen;
  change.Server = c.server;
  return change;
}

// noted is a reference because the OnNote callback may set it during the save or the read below; a
// copy would stay false.
int runSet(const OptionsCommand& command, app::App& a, const bool& noted) {
  Changes changes;
  // All pairs are checked before anything is saved; the first bad one ends the command with the
  // usage status.
  for (const auto& pair : command.pairs) {
    if (auto problem = addPair(a, pair, changes)) {
      std::fprintf(stderr, "lumo-cli: options set: %s\n", problem->c_str());
      return exitUsage;
    }
  }
  app::OptionsSaved saved = app::SaveOptions(a, optionsChange(a, changes));
  if (saved.Failures.empty()) {
    app::Options read = app::ReadOptions(a);  // before noted is looked at: reading may note
    return print(read, command.json, noted);
  }
  // Each failed part: the dialog's message on standard error, the last one with its hint.
  json::Value failed = json::Value::array();
  // The JSON list names every failure, including the last one, which is also the error itself.
  for (const auto& failure : saved.Failures) failed.push_back(app::FailureText(failure));
  // Prints all but the last, which failWith reports: of three failures, 0 and 1 are printed here
  // and 2 goes below. Writing i + 1 keeps the unsigned size from being decremented.
  for (size_t i = 0; i + 1 < saved.Failures.size(); ++i)
    std::fprintf(stderr, "%s\n", escapeControls(sentence(app::FailureText(saved.Failures[i]))).c_str());
  // back() needs a non-empty list, which the early return above ensures.
  const app::OptionsFailure& last = saved.Failures.back();
  return failWith(command.json, Error::wrapping(app::FailureText(last), last.Err), {{"failed", failed}});
}

void printFitFailure(const app::DisplayFit& r, app::ScreenSize screen) {
  std::fprintf(stderr, "%s\n",
               escapeControls(app::FitFailureText(r, screen.width, screen.height)).c_str());
}

int runFit(const OptionsCommand& command, const app::App& a) {
  app::ScreenSize screen;
  if (!command.screen.empty()) {
    auto size = parseSize(command.screen);
    if (!size) {
      std::fprintf(stderr,
                   "lumo-cli: options fit: --screen expects WIDTHxHEIGHT, each 1 to 32767\n");
      return exitUsage;
    }
    screen = {size->width, size->height};
  } else {
    screen = app::PrimaryScreenSize();
  }
  // Only the primary screen lookup can end here, as parseSize accepts no side below 1. An unknown
  // size leaves the stored mode untouched and is not a failure.
  if (screen.width <= 0 || screen.height <= 0) {
    std::printf("screen size unknown\n");
    return 0;
  }
  app::DisplayFit r = app::FitDisplayMode(a, screen.width, screen.height);
  if (r.err) {
    printFitFailure(r, screen);
    return exitFailure;
  }
  if (r.changed) {
    // The change is tested first; only an unchanged mode is told apart below as not set or already
    // fitting.
    std::printf("%s\n", app::FitChangeText(r, screen.width, screen.height).c_str());
  } else if (r.before == app::DisplayMode{}) {
    std::printf("resolution: not set\n");
  } else {
    std::printf("resolution: %dx%d fits a %dx%d screen\n", r.before.Width, r.before.Height,
                screen.width, screen.height);
  }
  return 0;
}

}  // namespace

// CLI11 keeps references to the bound members and fills them in while parsing. The object is
// therefore on the heap, where its address stays the same when the pointer is returned, and the
// caller must keep it alive until parsing is done.
std::unique_ptr<OptionsCommand> addOptions(CLI::App& cli) {
  auto c = std::make_unique<OptionsCommand>();
  c->options = cli.add_subcommand(
      "options", tr("Show the game's display and graphics options, multi-client and server"));
  c->options->add_flag("--json", c->json, tr("Print them as one JSON object"));
  c->set = c->options->add_subcommand("set", tr("Change options: KEY=VALUE pairs, or defaults"));
  c->set
      ->add_option("PAIRS", c->pairs,
                   tr("resolution=WxH fullscreen= vsync= reshade= multi-client= (on/off) quality= "
                   "ui-scale=(auto|100-400) fps-counter=(off|compact|detailed) server= defaults"))
      ->required();
  // Bound to the same field as the flag on the parent command, so --json works before or after
  // "set".
  c->set->add_flag("--json", c->json, tr("Print the result as one JSON object"));
  c->fit = c->options->add_subcommand("fit", tr("Fit the stored display mode to the screen"));
  c->fit->add_option("--screen", c->screen, tr("Screen size WxH instead of the primary screen's"));
  return c;
}

int runOptions(const OptionsCommand& command, app::App& a) {
  bool noted = false;
  // Installed before any branch runs, so notes from reading, saving and fitting are printed as
  // they come. runFit is not given the flag, so its status depends on the fit alone.
  a.OnNote = [&noted](const std::string& text) {
    std::fprintf(stderr, "%s\n", escapeControls(text).c_str());
    noted = true;
  };
  if (command.fit->parsed()) return runFit(command, a);
  if (command.set->parsed()) return runSet(command, a, noted);
  // Reached when neither subcommand was given: the plain command shows the options.
  app::Options read = app::ReadOptions(a);  // before noted is looked at: reading may note
  return print(read, command.json, noted);
}

// Returns nothing, so a failed fit is reported but cannot change the status of the update before
// it.
void fitAfterUpdate(const app::App& a, bool quiet) {
  app::ScreenSize screen = app::PrimaryScreenSize();
  app::DisplayFit r = app::FitDisplayMode(a, screen.width, screen.height);
  // Comes after the fit on purpose: quiet hides the messages, failures included, but the mode is
  // still adjusted.
  if (quiet) return;
  if (r.err)
    printFitFailure(r, screen);
  else if (r.changed)
    std::printf("%s\n", app::FitChangeText(r, screen.width, screen.height).c_str());
}

}  // namespace lumo_cli
