// The graphics options file: the first 8 bytes of the input choose the options to save, the
// rest is the file as found. Saving what was read writes nothing; saving other options
// changes only key lines, adds only new lines, and reads back as saved; the backup holds the
// file as it was; SetReShade changes only the switch.
#include <cstdint>
#include <string>

#include "core/files.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "qxd9/ini.hpp"
#include "qxd9/qxd9.hpp"

using namespace quelta;
using namespace quelta::qxd9;

namespace {

constexpr size_t header = 8;

Settings settingsFrom(const uint8_t* d) {
  static const char* qualities[] = {"Off",   "Balanced", "High",   "Ultra",
                                    "ultra", " high ",   "Medium", ""};
  Settings s;
  s.Quality = qualities[d[0] % 8];
  s.VSync = d[1] & 1;
  s.UIAuto = d[1] & 2;
  s.ReShade = d[1] & 4;
  s.UIScale = static_cast<int16_t>(d[2] | d[3] << 8);
  s.FpsCounter = static_cast<int8_t>(d[4]);
  return s;
}

// What Load must give after saving s over a file that read as cur.
Settings expectedAfter(const Settings& s, const Settings& cur) {
  Settings want = s;
  want.Quality = normQuality(s.Quality);
  want.FpsCounter = parseFps(std::to_string(s.FpsCounter));
  if (s.UIAuto) {
    want.UIScale = cur.UIAuto ? cur.UIScale : 0;
  } else if (s.UIScale < 100 || s.UIScale > 400) {
    want.UIAuto = cur.UIAuto;
    want.UIScale = cur.UIScale;
  }
  return want;
}

// Every line of before is in after, in order: unchanged, or for the lines of the five keys
// with everything up to the first '=' kept. The lines between them are added ones: blank
// lines, headers and key lines. A last line without an end may gain one.
void checkLinesKept(const iniFile& before, const iniFile& after) {
  const std::pair<const char*, const char*> keys[] = {{"Graphics", "Quality"},
                                                      {"Graphics", "VSync"},
                                                      {"Graphics", "FpsCounter"},
                                                      {"UIScale", "Scale"},
                                                      {"ReShade", "Enabled"}};
  std::vector<bool> keyLine(before.lines.size());
  for (const auto& [sec, key] : keys)
    if (int at = before.find(sec, key).key; at >= 0) keyLine[static_cast<size_t>(at)] = true;
  size_t j = 0;
  for (size_t i = 0; i < before.lines.size(); ++i) {
    const std::string& old = before.lines[i];
    const bool last = i + 1 == before.lines.size() && before.ends[i].empty();
    auto kept = [&](size_t k) {
      if (keyLine[i]) {
        return after.lines[k].starts_with(old.substr(0, old.find('=') + 1)) &&
               (last || after.ends[k] == before.ends[i]);
      }
      // A last line ending in "\r" that gains "\n" reads back as a line with end "\r\n".
      if (last) return (after.lines[k] + after.ends[k]).starts_with(old);
      return after.lines[k] == old && after.ends[k] == before.ends[i];
    };
    while (j < after.lines.size() && !kept(j)) {
      const std::string& added = after.lines[j];
      if (!trimSpace(added).empty() && !section(added) && !keyOf(added)) {
        fuzz::violated("a line was changed or lost", added);
      }
      ++j;
    }
    if (j == after.lines.size()) fuzz::violated("a line was lost", old);
    ++j;
  }
}

std::string read(const std::string& path) {
  auto data = files::readFile(path);
  return data ? *data : std::string("<unreadable>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < header) return 0;
  const Settings wanted = settingsFrom(data);
  const std::string content(fuzz::bytes(data + header, size - header));
  if (splitLines(content).bytes() != content)
    fuzz::violated("splitLines does not give the bytes back");

  const std::string dir = fuzz::freshFolder("game");
  const std::string path = files::join(dir, "QXD9.ini");
  const std::string backup = files::join(dir, "QXD9.ini.bak");
  fuzz::writeFile(path, content);

  Loaded cur = Load(dir);
  if (cur.err) fuzz::violated("a readable file does not load", cur.err.text());
  Saved same = Save(dir, cur.settings);
  if (same.written || same.err || read(path) != content || files::exists(backup)) {
    fuzz::violated("saving what was read changed something");
  }

  Saved saved = Save(dir, wanted);
  if (saved.err) fuzz::violated("save failed", saved.err.text());
  const std::string after = read(path);
  if (saved.written) {
    if (read(backup) != content) fuzz::violated("the backup is not the file before the save");
    checkLinesKept(splitLines(content), splitLines(after));
  } else if (after != content) {
    fuzz::violated("the file changed although nothing was written");
  }
  Settings back = Load(dir).settings;
  if (!(back == expectedAfter(wanted, cur.settings)))
    fuzz::violated("the file does not read back as saved", after);
  if (Save(dir, wanted).written) fuzz::violated("saving the same options again wrote the file");

  const bool on = data[5] & 1;
  Saved reshade = SetReShade(dir, on);
  if (reshade.err) fuzz::violated("SetReShade failed", reshade.err.text());
  Settings switched = Load(dir).settings;
  Settings others = back;
  others.ReShade = on;
  if (!(switched == others)) fuzz::violated("SetReShade changed more than the switch", read(path));
  return 0;
}
