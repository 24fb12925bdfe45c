// The graphics wrapper's options file "QXD9.ini" in the game folder: the six options the
// launcher exposes, read afresh on every call and written back by changing only the lines of
// the keys whose values changed and adding missing keys and sections. Every other byte
// (comments, unknown keys and sections, spacing, line ends, key spelling) stays as it was.
// Before its first change to an existing file the package keeps "QXD9.ini.bak", once.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quelta::qxd9 {

// The file's options; Quality is one of QualityOptions' values after reading.
struct Settings {
  std::string Quality = "Off";
  bool VSync = false;
  int UIScale = 0;     // percent, 100 to 400; 0: the file holds no usable value
  bool UIAuto = true;  // the size follows the screen; UIScale is not used then
  bool ReShade = false;
  int FpsCounter = 0;  // 0 off, 1 detailed, 2 compact

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("quality", self.Quality);
    v("vsync", self.VSync);
    v("uiScale", self.UIScale);
    v("uiAuto", self.UIAuto);
    v("reshade", self.ReShade);
    v("fpsCounter", self.FpsCounter);
  }
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The values used where the file or a key is missing.
inline const Settings DefaultSettings{};

struct QualityOption {
  std::string_view Value;  // stored in the file
  std::string_view Label;  // shown to the player
};
inline constexpr std::array<QualityOption, 4> QualityOptions{
    {{"Off", "Low"}, {"Balanced", "Medium"}, {"High", "High"}, {"Ultra", "Ultra"}}};

inline constexpr std::array<int, 13> UIScaleOptions{100, 125, 150, 175, 200, 225, 250,
                                                    275, 300, 325, 350, 375, 400};

struct FpsCounterOption {
  int Value;
  std::string_view Label;
};
inline constexpr std::array<FpsCounterOption, 3> FpsCounterOptions{
    {{0, "Off"}, {2, "Compact"}, {1, "Detailed"}}};

// "the game is not installed yet": saving where the game folder itself is missing.
extern const Error ErrNotInstalled;

// Files larger than this are refused with an error naming them; nothing is written then.
inline constexpr int64_t maxFileSize = 16 << 20;

// The options file of dir: "QXD9.ini", or the entry that matches it ignoring letter case
// when there is no file of exactly that name.
std::string Path(const std::string& dir);

// dir holds "d3d9.dll" (any letter case) and it is not a folder. False when it cannot be
// examined.
bool Installed(const std::string& dir);

struct Loaded {
  Settings settings;
  Error err;
};

// The options as the file states them, defaults filling in what is missing. A missing file
// gives the defaults and no error; any other read failure the defaults and the error.
// Never changes the file.
Loaded Load(const std::string& dir);

struct Saved {
  bool written = false;  // the file was replaced, or its replacement was attempted
  Error err;
};

// Writes the options of s that differ from what the file states. Nothing is written (and no
// backup made) when nothing differs. A missing file is created from the changed keys unless
// dir itself is missing (ErrNotInstalled). A failed backup ("back up QXD9.ini: ...") stops
// before the file is touched; a failed replacement leaves the old file and no temporary file.
Saved Save(const std::string& dir, const Settings& s);

// Sets only Enabled in [ReShade]. Turning off where the key is absent writes nothing.
Saved SetReShade(const std::string& dir, bool on);

}  // namespace quelta::qxd9
