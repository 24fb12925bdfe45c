// The options use case, step by step:
//
//   read        ReadOptions (here): mco::Load, Graphics (graphics.cpp), App::Preferences,
//               servers.cpp
//   choices     ResolutionChoices, GraphicsChoices, ServerOffered (here; servers.cpp)
//   save        SaveOptions (here), one part after the other:
//                 multi-client   App::Preferences.SetMultiClient
//                 graphics       SaveGraphics (graphics.cpp)
//                 display mode   mco::Save
//                 settings file  settings::Load and File::Save
//                 server         App::Preferences.update
//   packs       SwitchPack (here): App::Preferences.SetPackEnabled, PackSwitched (graphics.cpp)
//   fit         FitDisplayMode (here): mco::FitToScreen
//   sentences   FailureText, SettingFailureText, FitFailureText, FitChangeText (here)
#include "app/options.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/sentences.hpp"
#include "prefs/prefs.hpp"
#include "settings/settings.hpp"

namespace quelta::app {

// Returned by saveGraphics before anything is written, so SaveOptions lists it as a failure of the
// graphics part.
const Error ErrNoGraphicsWrapper = Error::make("no d3d9.dll in the game folder");

// The values fill Options by position, so their order has to match the order of its fields.
Options ReadOptions(const App& a) {
  return {a.Config.GameDir,
          mco::Load(a.Config.GameDir),
          Graphics(a),
          MultiClientAllowed(a),
          a.Preferences.EffectiveEnvironment(),
          ServerChoiceShown(a.Config, a.Preferences)};
}

// The preference is stored the other way round, as SingleClient, hence the negation.
bool MultiClientAllowed(const App& a) { return !a.Preferences.Load().SingleClient; }

Error AllowMultiClient(const App& a, bool on) { return a.Preferences.SetMultiClient(on); }

// The current mode's size is always among the choices: when the fixed list lacks it, it goes in
// front, so a list of n sizes comes back with n + 1. Only width and height are compared; full
// screen plays no part.
std::vector<mco::Resolution> ResolutionChoices(const mco::Mode& mode) {
  std::vector<mco::Resolution> out(mco::Resolutions.begin(), mco::Resolutions.end());
  auto same = [&](const mco::Resolution& r) {
    return r.Width == mode.Width && r.Height == mode.Height;
  };
  if (std::none_of(out.begin(), out.end(), same))
    out.insert(out.begin(), mco::Resolution{mode.Width, mode.Height});
  return out;
}

// Production is offered unconditionally, and an environment that matches none of the three is
// refused.
bool ServerOffered(const App& a, const config::Environment& env) {
  if (env == config::Production) return true;
  if (env == config::Dev) return prefs::IsDev();
  if (env == config::Staging) return ServerChoiceShown(a.Config, a.Preferences);
  return false;
}

namespace {

// Checks for the wrapper first, so without it SaveGraphics is not called; of that call's result
// only the error is kept.
Error saveGraphics(const App& a, const qxd9::Settings& s) {
  if (!qxd9::Installed(a.Config.GameDir)) return ErrNoGraphicsWrapper;
  return SaveGraphics(a, s).err;
}

// Merges the change into the stored mode, since mco::Save takes width, height and full screen
// together. With 1280x720 windowed stored and only Fullscreen set to true, 1280x720 full screen is
// saved.
Error saveDisplayMode(const App& a, const OptionsChange& change) {
  mco::Loaded stored = mco::Load(a.Config.GameDir);
  // When no mode could be loaded, the parts the change leaves out come from DefaultDisplayMode.
  mco::Mode mode = stored.ok ? stored.mode : DefaultDisplayMode;
  if (change.Resolution) {
    mode.Width = change.Resolution->Width;
    mode.Height = change.Resolution->Height;
  }
  if (change.Fullscreen) mode.Fullscreen = *change.Fullscreen;
  return mco::Save(a.Config.GameDir, mode.Width, mode.Height, mode.Fullscreen);
}

// Written back only when read whole: after a read error the lines read so far would replace
// the player's whole file.
Error rewriteSettingsFile(const std::string& gameDir) {
  settings::Loaded loaded = settings::Load(gameDir);
  if (loaded.err) return loaded.err;
  // A load without error but with an empty order is replaced by a freshly constructed File, and
  // that is what gets saved.
  settings::File file = loaded.file.order.empty() ? settings::File{} : loaded.file;
  return file.Save(gameDir);
}

Error saveServer(const App& a, const config::Environment& env) {
  return a.Preferences.update([&](prefs::Prefs& p) { p.Environment = env; });
}

}  // namespace

// The parts are saved independently: a failed one is added to Failures and the later ones still
// run, so a change can end up partly stored. Parts absent from the change are not touched.
OptionsSaved SaveOptions(const App& a, const OptionsChange& change) {
  OptionsSaved saved;
  // Gives true on success, which only the server part uses; the save itself has already run as the
  // argument.
  auto step = [&](OptionsPart part, Error err) {
    if (!err) return true;
    saved.Failures.push_back({part, std::move(err)});
    return false;
  };
  if (change.MultiClient)
    step(OptionsPart::MultiClient, a.Preferences.SetMultiClient(*change.MultiClient));
  if (change.Graphics) step(OptionsPart::Graphics, saveGraphics(a, *change.Graphics));
  // Size and full screen share one save, so changing both writes once and reports at most one
  // failure.
  if (change.Resolution || change.Fullscreen)
    step(OptionsPart::Display, saveDisplayMode(a, change));
  if (change.RewriteSettingsFile)
    step(OptionsPart::SettingsFile, rewriteSettingsFile(a.Config.GameDir));
  // Compared with the effective environment, so picking the one already in force writes nothing
  // and leaves ServerStored as it was constructed.
  if (change.Server && *change.Server != a.Preferences.EffectiveEnvironment())
    saved.ServerStored = step(OptionsPart::Server, saveServer(a, *change.Server));
  return saved;
}

// The preference is stored first; if that fails, PackSwitched is not called and the error goes
// back to the caller.
Error SwitchPack(const App& a, const std::string& id, bool on) {
  if (Error err = a.Preferences.SetPackEnabled(id, on)) return err;
  PackSwitched(a, id, on);
  return {};
}

std::string SettingFailureText(const Error& err) { return sentences::Fill(sentences::SettingNotSaved, err.text()); }

std::string FailureText(const OptionsFailure& failure) {
  // A reference into failure, valid for the whole call because the caller owns it.
  const std::string& text = failure.Err.text();
  switch (failure.Part) {
    case OptionsPart::MultiClient:
      return SettingFailureText(failure.Err);
    case OptionsPart::Graphics:
      return sentences::Fill(sentences::GraphicsNotSaved, text);
    case OptionsPart::Display:
      // A game that is not installed gets its own sentence, without the error's text; other
      // display errors are filled into the general one.
      if (is(failure.Err, mco::ErrNotInstalled))
        return sentences::DisplayNotInstalled;
      return sentences::Fill(sentences::VideoNotSaved, text);
    case OptionsPart::SettingsFile:
      return sentences::Fill(sentences::LauncherSettingsNotSaved, text);
    case OptionsPart::Server:
      return sentences::Fill(sentences::EnvironmentNotSaved, text);
  }
  // Reached only by a Part value outside the cases above; the bare error text is then the answer.
  return text;
}

mco::FitResult FitDisplayMode(const App& a, int screenWidth, int screenHeight) {
  return mco::FitToScreen(a.Config.GameDir, screenWidth, screenHeight);
}

// Uses only r.err, so it is meant for a fit that failed; FitChangeText reads before and after
// instead.
std::string FitFailureText(const mco::FitResult& r, int screenWidth, int screenHeight) {
  return fmt::format("resolution: could not fit to {}x{}: {}", screenWidth, screenHeight,
                     r.err.text());
}

// With before 2560x1440, a 1920x1080 screen and after 1600x900 it gives "resolution: 2560x1440
// does not fit a 1920x1080 screen, now 1600x900".
std::string FitChangeText(const mco::FitResult& r, int screenWidth, int screenHeight) {
  return fmt::format("resolution: {}x{} does not fit a {}x{} screen, now {}x{}", r.before.Width,
                     r.before.Height, screenWidth, screenHeight, r.after.Width, r.after.Height);
}

}  // namespace quelta::app
