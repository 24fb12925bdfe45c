// The line-preserving image of "QXD9.ini" and the value conversions behind qxd9.hpp; exposed
// for the package's tests and fuzz target.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "qxd9/qxd9.hpp"

namespace quelta::qxd9 {

// The file as lines and their ends, so bytes() gives back the input exactly.
struct iniFile {
  std::vector<std::string> lines;  // without their line ends
  std::vector<std::string> ends;   // "\r\n", "\n", or "" for a last line without one
  std::string nl = "\r\n";         // the end of every added line

  struct Found {
    int key = -1;       // the key line
    int header = -1;    // the section's first header
    int insertAt = -1;  // the line after which a new key of the section goes
  };

  std::string bytes() const;
  Found find(std::string_view section, std::string_view key) const;
  // The trimmed raw value of the key line, or nullopt when there is none.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  bool has(std::string_view section, std::string_view key) const;
  void set(std::string_view section, std::string_view key, std::string_view value);
  // Puts one line with its end at position at.
  void insert(size_t at, std::string line, std::string end);

 private:
  // Line i as the classifiers see it: a UTF-8 byte-order mark before the first line is
  // ignored (it stays in lines and in bytes()).
  std::string_view classified(size_t i) const;
};

iniFile splitLines(std::string_view data);

// The name of a section header line ("[ name ]"), or nullopt for any other line.
std::optional<std::string_view> section(std::string_view line);

struct KeyLine {
  std::string_view key;  // trimmed
  std::string_view raw;  // everything after the first '=', untrimmed
};
std::optional<KeyLine> keyOf(std::string_view line);

std::string normQuality(std::string_view text);
bool isAuto(std::string_view text);
int parseScale(std::string_view text);
int parseFps(std::string_view text);
std::string formatScale(int percent);
std::string_view boolStr(bool b);

// The options a document states, defaults filling in the rest.
Settings parse(const iniFile& f);

// Writes data to "QXD9.ini.bak" in dir unless that exists; an existing backup is never
// rewritten. The backup appears whole or not at all.
Error backupOnce(const std::string& dir, std::string_view data);
// Replaces path with data: a temporary file beside it, flushed, keeping path's permission
// bits, renamed over it; the temporary file is removed on every way out.
Error writeAtomic(const std::string& path, std::string_view data);

}  // namespace quelta::qxd9
