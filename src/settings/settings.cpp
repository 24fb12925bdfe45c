/*
 * Reads the ini file into a list of keys in order and a map of their values, and writes it back
 * from these two. Load gives each line to applyLine, which stores through File::Set, so a repeated
 * key keeps its first place and takes its last value. Comments and blank lines are not stored, so
 * a Save after a Load drops them and puts the keys under the last header read.
 */
#include "settings/settings.hpp"

#include "core/files.hpp"
#include "core/line_scanner.hpp"
#include "core/text.hpp"

namespace quelta::settings {

namespace {

constexpr size_t maxLineLength = 64 * 1024;

void applyLine(File& f, std::string_view line) {
  line = trimSpace(line);
  if (line.empty() || line.front() == ';') return;
  if (line.front() == '[' && line.back() == ']') {
    f.section = std::string(trimSpace(line.substr(1, line.size() - 2)));
    return;
  }
  // Splits at the first "=", so "a=b=c" stores "b=c" under "a"; a line without one is skipped.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  f.Set(std::string(trimSpace(line.substr(0, eq))), std::string(trimSpace(line.substr(eq + 1))));
}

std::string render(const File& f) {
  std::string text = "[" + f.section + "]\n";
  for (const std::string& key : f.order) {
    auto it = f.values.find(key);
    text.append(key).append("=").append(it == f.values.end() ? "" : it->second).append("\n");
  }
  return text;
}

}  // namespace

void File::Set(const std::string& key, std::string value) {
  auto [it, inserted] = values.try_emplace(key);
  if (inserted) order.push_back(key);
  it->second = std::move(value);
}

void File::SetInt(const std::string& key, int64_t number) { Set(key, std::to_string(number)); }

Error File::Save(const std::string& gameDir) const {
  std::string dir = files::join(gameDir, "reslauncher");
  if (auto err = files::mkdirAllDurably(dir, 0755)) return err;
  return files::writeAtomic(files::joinManifestPath(gameDir, fileName), render(*this), ".settings-*.tmp",
                           files::Sync::Now);
}

Loaded Load(const std::string& gameDir) {
  Loaded out;
  auto reader = files::FileReader::open(files::joinManifestPath(gameDir, fileName));
  if (!reader) {
    if (!isNotExist(reader.error())) out.err = reader.error();
    return out;
  }
  LineScanner lines(*reader, maxLineLength);
  while (lines.scan()) applyLine(out.file, lines.line());
  out.err = lines.err();
  return out;
}

}  // namespace quelta::settings
