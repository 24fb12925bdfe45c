// The game's display mode file "ressystem/Option.mco": window width and height (signed 16-bit,
// little-endian, at offsets 39 and 43) and the full-screen flag (offset 47) of a file of at
// least 48 bytes. Every other byte is left alone. Also the display modes the launcher offers
// and the fitting of a stored mode that is larger than the screen.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "core/error.hpp"

namespace quelta::mco {

struct Resolution {
  int Width;
  int Height;
};

// The offered display modes, in the order they are shown (not sorted by area).
inline constexpr std::array<Resolution, 13> Resolutions{{{1024, 768},
                                                         {1280, 720},
                                                         {1280, 768},
                                                         {1280, 800},
                                                         {1280, 1024},
                                                         {1360, 768},
                                                         {1440, 900},
                                                         {1600, 900},
                                                         {1680, 1050},
                                                         {1920, 1080},
                                                         {1920, 1200},
                                                         {2560, 1440},
                                                         {3840, 2160}}};

// "the game is not installed yet": the file to change does not exist.
extern const Error ErrNotInstalled;

inline constexpr int minFileSize = 48;
// Larger files are refused with an error naming them.
inline constexpr int64_t maxFileSize = 16 << 20;

// The file of dir: "ressystem/Option.mco", where a part absent under its exact name is the
// entry that matches it ignoring letter case.
std::string Path(const std::string& dir);

struct Mode {
  int Width = 0;
  int Height = 0;
  bool Fullscreen = false;
  friend bool operator==(const Mode&, const Mode&) = default;
};

struct Loaded {
  Mode mode;        // zeros when not ok
  bool ok = false;  // the file was read and holds at least 48 bytes
};
Loaded Load(const std::string& dir);

// Rewrites the three values (the low 16 bits of width and height; full screen as 1 or 0) in
// the existing file. Never creates it: a missing file is ErrNotInstalled; a short one
// "mco: ressystem/Option.mco is too small (N bytes)". A failure leaves the old file and no
// temporary file.
Error Save(const std::string& dir, int width, int height, bool fullscreen);

struct Fitted {
  Mode mode;
  bool changed = false;
};

// A stored mode larger than the screen becomes the largest-area offered mode that fits (the
// first offered mode when none fits); a mode that fits, or a screen of unknown size (a side
// of 0 or less), stays. The full-screen flag never changes.
Fitted Fit(Mode stored, int screenWidth, int screenHeight);

using FitFunc = std::function<Fitted(Mode stored, int screenWidth, int screenHeight)>;

struct FitResult {
  Mode before;
  Mode after;
  bool changed = false;  // still true when saving the new mode failed
  Error err;
};

// Loads the file, applies fit and saves when the mode changed. A file that does not load
// gives zeros, no change and no error.
FitResult FitFile(const std::string& dir, int screenWidth, int screenHeight, const FitFunc& fit);
FitResult FitToScreen(const std::string& dir, int screenWidth, int screenHeight);

}  // namespace quelta::mco
