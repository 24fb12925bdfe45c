/*
 * Reads and changes the screen size and fullscreen flag inside the game's binary option file, at
 * fixed byte offsets. FitFile ties the parts together: Load, then the fit function, then Save only
 * if that function reports a change.
 */
#include "mco/mco.hpp"

#include <cstdint>

#include "core/game_file.hpp"

namespace quelta::mco {

const Error ErrNotInstalled = Error::make("the game is not installed yet");

namespace {

constexpr std::string_view fileName = "ressystem/Option.mco";
// Two bytes each for width and height and one for the flag. The highest index used is 47, so
// minFileSize must be at least 48.
constexpr size_t widthAt = 39;
constexpr size_t heightAt = 43;
constexpr size_t fullscreenAt = 47;

// Low byte first, signed: 80 07 is 0x0780, or 1920. The uint8_t casts keep a byte such as 0x80
// from being sign-extended.
int get16(const std::string& data, size_t at) {
  auto bits = static_cast<uint16_t>(static_cast<uint8_t>(data[at]) |
                                    static_cast<uint8_t>(data[at + 1]) << 8);
  return static_cast<int16_t>(bits);
}

// Keeps the low 16 bits only, so 70000 would be stored as 4464.
void put16(std::string& data, size_t at, int value) {
  auto bits = static_cast<uint16_t>(value);
  data[at] = static_cast<char>(bits & 0xff);
  data[at + 1] = static_cast<char>(bits >> 8);
}

int64_t area(const Resolution& r) { return static_cast<int64_t>(r.Width) * r.Height; }

}  // namespace

std::string Path(const std::string& dir) { return files::pathIgnoringCase(dir, fileName); }

Loaded Load(const std::string& dir) {
  auto data = files::readWholeFile(Path(dir), maxFileSize);
  if (!data || !*data || (*data)->size() < minFileSize) return {};
  const std::string& bytes = **data;
  return {{get16(bytes, widthAt), get16(bytes, heightAt), bytes[fullscreenAt] != 0}, true};
}

Error Save(const std::string& dir, int width, int height, bool fullscreen) {
  const std::string path = Path(dir);
  auto data = files::readWholeFile(path, maxFileSize);
  if (!data) return data.error();
  if (!*data) return ErrNotInstalled;
  // The whole file is read and written back, so the bytes other than these five keep their values.
  std::string bytes = std::move(**data);
  if (bytes.size() < minFileSize)
    return errorf("mco: {} is too small ({} bytes)", fileName, bytes.size());
  put16(bytes, widthAt, width);
  put16(bytes, heightAt, height);
  bytes[fullscreenAt] = fullscreen ? 1 : 0;
  return files::replaceGameFile(path, bytes);
}

Fitted Fit(Mode stored, int screenWidth, int screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0) return {stored, false};
  if (stored.Width <= screenWidth && stored.Height <= screenHeight) return {stored, false};
  // The first listed size is the fallback even when it does not fit the screen. Another replaces
  // it only if it fits and has a larger area; on equal areas the earlier one stays.
  Resolution best = Resolutions.front();
  for (const Resolution& r : Resolutions) {
    if (r.Width <= screenWidth && r.Height <= screenHeight && area(r) > area(best)) best = r;
  }
  Mode fitted{best.Width, best.Height, stored.Fullscreen};
  // The fallback can equal the stored size; reporting no change then spares FitFile a pointless
  // write.
  return {fitted, best.Width != stored.Width || best.Height != stored.Height};
}

FitResult FitFile(const std::string& dir, int screenWidth, int screenHeight, const FitFunc& fit) {
  Loaded loaded = Load(dir);
  if (!loaded.ok) return {};
  Fitted fitted = fit(loaded.mode, screenWidth, screenHeight);
  if (!fitted.changed) return {loaded.mode, fitted.mode, false, {}};
  Error err = Save(dir, fitted.mode.Width, fitted.mode.Height, fitted.mode.Fullscreen);
  // A failed Save still returns both modes and true, with the error beside them, so callers must
  // look at the error as well.
  return {loaded.mode, fitted.mode, true, err};
}

FitResult FitToScreen(const std::string& dir, int screenWidth, int screenHeight) {
  return FitFile(dir, screenWidth, screenHeight, Fit);
}

}  // namespace quelta::mco
