// The display mode file: the first 13 bytes of the input are a mode and a screen size, the rest
// is the file. Save changes only bytes 39, 40, 43, 44 and 47 and reads back as the low 16 bits;
// Fit keeps the full-screen flag and returns an offered mode or the stored one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/files.hpp"
#include "fuzz_support.hpp"
#include "mco/mco.hpp"

using namespace quelta;
using namespace quelta::mco;

namespace {

// Four bytes each for width and height, one for the full-screen flag and two each for the screen's
// width and height: 4 + 4 + 1 + 2 + 2 = 13.
constexpr size_t header = 13;

// Little-endian and signed, so the bytes FF FF give -1 and negative screen sizes get tested too.
int int16At(const uint8_t* d) { return static_cast<int16_t>(d[0] | d[1] << 8); }
// Copies the bytes instead of casting the pointer, because the input need not be aligned for a
// 32-bit read.
int int32At(const uint8_t* d) {
  uint32_t v;
  std::memcpy(&v, d, 4);
  return static_cast<int32_t>(v);
}

bool offered(const Mode& m) {
  return std::any_of(Resolutions.begin(), Resolutions.end(), [&](const Resolution& r) {
    return r.Width == m.Width && r.Height == m.Height;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < header) return 0;
  const int width = int32At(data);
  const int height = int32At(data + 4);
  const bool fullscreen = data[8] & 1;
  const int screenWidth = int16At(data + 9);
  const int screenHeight = int16At(data + 11);
  const std::string content(fuzz::bytes(data + header, size - header));

  const std::string dir = fuzz::freshFolder("game");
  const std::string path = files::join(dir, "ressystem/Option.mco");
  fuzz::writeFile(path, content);

  // Runs before Save, so that loaded still describes the file as found when Fit is tested below.
  Loaded loaded = Load(dir);
  if (loaded.ok != (content.size() >= minFileSize)) fuzz::violated("Load accepts the wrong sizes");

  Error err = Save(dir, width, height, fullscreen);
  auto after = files::readFile(path);
  if (!after) fuzz::violated("the file is gone after Save");
  // For a file below minFileSize, Save must both return an error and leave the bytes as they were;
  // either one missing is a violation.
  if (content.size() < minFileSize) {
    if (!err || *after != content) fuzz::violated("a short file was saved");
  } else {
    if (err) fuzz::violated("Save failed", err.text());
    // Comes before the loop, which indexes both strings by the length of the old content.
    if (after->size() != content.size()) fuzz::violated("Save changed the size");
    for (size_t i = 0; i < content.size(); ++i) {
      if (i == 39 || i == 40 || i == 43 || i == 44 || i == 47) continue;
      if ((*after)[i] != content[i]) fuzz::violated("Save changed a byte it does not own");
    }
    Loaded back = Load(dir);
    // The casts mirror what fits in the file: a width of 66336 (65536 + 800) must read back as
    // 800.
    if (!back.ok || back.mode.Width != static_cast<int16_t>(width) ||
        back.mode.Height != static_cast<int16_t>(height) || back.mode.Fullscreen != fullscreen ||
        (*after)[47] != (fullscreen ? 1 : 0)) {
      fuzz::violated("Save does not read back as the low 16 bits");
    }
  }

  // With no loaded mode, Fit still gets one to work on, built from the low halves of the same
  // width and height bytes, so short files exercise it as well.
  Mode stored = loaded.ok ? loaded.mode : Mode{int16At(data), int16At(data + 4), fullscreen};
  Fitted fitted = Fit(stored, screenWidth, screenHeight);
  if (fitted.mode.Fullscreen != stored.Fullscreen)
    fuzz::violated("Fit changed the full-screen flag");
  if (!(fitted.mode == stored) && !offered(fitted.mode))
    fuzz::violated("Fit gave a mode that is not offered");
  // The flag must be the opposite of "mode equals stored", so finding the two equal is the
  // violation.
  if (fitted.changed == (fitted.mode == stored)) fuzz::violated("Fit's changed flag is wrong");
  return 0;
}
