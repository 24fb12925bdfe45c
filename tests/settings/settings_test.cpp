/*
 * Checks how reslauncher/settings.ini is parsed into a File and written back. The fixture gives a
 * test its own temporary folder; the test puts raw text there, loads it, looks at section, order
 * and values, then often saves and compares the whole text, so that key order and line endings are
 * pinned too. The failure tests cover lines that are too long, paths of the wrong type and a write
 * that breaks off halfway.
 */
#ifndef _WIN32  // Windows has no limit on file sizes to run into
#include <sys/resource.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/line_scanner.hpp"
#include "settings/settings.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quelta::testing::ErrorIs;
using quelta::testing::Succeeded;
using quelta::testing::TempDir;

class SettingsFile : public ::testing::Test {
 protected:
  void write(const std::string& text) { dir.write("reslauncher/settings.ini", text); }
  std::string read() { return dir.read("reslauncher/settings.ini"); }
  // The expectation is not fatal: on an error the test is marked failed and goes on with whatever
  // File came back.
  File load() {
    Loaded loaded = Load(dir.path());
    EXPECT_THAT(loaded.err, Succeeded());
    return loaded.file;
  }
  std::string saved(const File& f) {
    EXPECT_THAT(f.Save(dir.path()), Succeeded());
    return read();
  }
  // Lists leftovers of a save by their .settings- prefix. With the error_code overload a folder
  // that does not exist gives an empty list instead of an exception.
  std::vector<std::string> temporaryFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("reslauncher"), ec)) {
      std::string name = e.path().filename().string();
      if (name.starts_with(".settings-")) out.push_back(name);
    }
    return out;
  }
  TempDir dir;
};

TEST_F(SettingsFile, MissingFileLoadsEmptyAndSavesTheVersion) {
  File f = load();
  EXPECT_EQ(f.section, "SETTINGS");
  EXPECT_THAT(f.order, IsEmpty());
  f.SetInt("CVERSION", 12);
  EXPECT_EQ(saved(f), "[SETTINGS]\nCVERSION=12\n");
  EXPECT_THAT(temporaryFiles(), IsEmpty());
}

TEST_F(SettingsFile, ReadsCRLFSkipsCommentsAndBlankLinesAndTrims) {
  // Trimming works on both sides of the equal sign but not inside a value: "  CVERSION = 7  "
  // gives CVERSION and 7, while the space in "Lumo Quelta" stays. The comment and blank line are
  // not kept, so a save drops them.
  write("[Game]\r\n; written by the old launcher\r\n\r\n  CVERSION = 7  \r\n\tName=\tLumo Quelta \r\n");
  File f = load();
  EXPECT_EQ(f.section, "Game");
  EXPECT_THAT(f.order, ElementsAre("CVERSION", "Name"));
  EXPECT_EQ(f.values.at("CVERSION"), "7");
  EXPECT_EQ(f.values.at("Name"), "Lumo Quelta");
  EXPECT_EQ(saved(f), "[Game]\nCVERSION=7\nName=Lumo Quelta\n");
}

TEST_F(SettingsFile, MergesSectionsUnderTheLastHeader) {
  // A File holds one section name for all its keys, so x, read under A, is saved under B. The
  // blanks inside "[ B ]" are trimmed.
  write("[A]\nx=1\n[ B ]\ny=2\n");
  EXPECT_EQ(saved(load()), "[B]\nx=1\ny=2\n");
}

TEST_F(SettingsFile, RepeatedKeyKeepsItsFirstPlaceAndLastValue) {
  write("a=1\nb=2\na=3\n");
  File f = load();
  EXPECT_THAT(f.order, ElementsAre("a", "b"));
  EXPECT_EQ(saved(f), "[SETTINGS]\na=3\nb=2\n");
}

TEST_F(SettingsFile, SkipsLinesWithoutEqualSignAndSplitsAtTheFirstOne) {
  // Only the semicolon starts a comment, so the # line is a key like the others. "[broken" has
  // neither a closing bracket nor an equal sign and leaves the default section name alone. Keys
  // differ by case, an empty key is kept, and the last line needs no newline.
  write("[broken\nword\na=b=c\n=empty key\n# not a comment=1\nCase=1\ncase=2");
  File f = load();
  EXPECT_EQ(f.section, "SETTINGS");
  EXPECT_THAT(f.order, ElementsAre("a", "", "# not a comment", "Case", "case"));
  EXPECT_EQ(f.values.at("a"), "b=c");
  EXPECT_EQ(f.values.at(""), "empty key");
  EXPECT_EQ(saved(f), "[SETTINGS]\na=b=c\n=empty key\n# not a comment=1\nCase=1\ncase=2\n");
}

TEST_F(SettingsFile, SetIntOnAnExistingKeyChangesOnlyItsValue) {
  write("[SETTINGS]\nCVERSION=3\nLANG=en\n");
  File f = load();
  f.SetInt("CVERSION", -4);
  f.Set("NEW", "x");
  EXPECT_EQ(saved(f), "[SETTINGS]\nCVERSION=-4\nLANG=en\nNEW=x\n");
}

TEST_F(SettingsFile, OverlongLineFailsWithWhatWasReadSoFar) {
  // The second line is 65538 bytes long, over the limit. Keys read before it survive; neither b
  // nor the c after it does.
  write("a=1\nb=" + std::string(64 * 1024, 'x') + "\nc=3\n");
  Loaded loaded = Load(dir.path());
  EXPECT_THAT(loaded.err, ErrorIs(ErrLineTooLong));
  EXPECT_THAT(loaded.file.order, ElementsAre("a"));

  // The longest line that still passes: 2 + 65534 = 65536 bytes, with the line ending on top.
  write("a=" + std::string(64 * 1024 - 2, 'x') + "\r\n");
  EXPECT_THAT(Load(dir.path()).err, Succeeded());
}

TEST_F(SettingsFile, OpenOrReadErrorIsReturned) {
  std::filesystem::create_directories(dir.file("reslauncher/settings.ini"));
  Loaded folder = Load(dir.path());
  EXPECT_TRUE(isKind(folder.err, ErrorKind::IsDir)) << folder.err.text();
  EXPECT_EQ(folder.file.section, "SETTINGS");

  TempDir other;
  // A plain file in place of the folder must give an error and not be mistaken for a settings file
  // that does not exist yet, which loads as empty.
  other.write("reslauncher", "a file where the folder belongs");
  Loaded blocked = Load(other.path());
  EXPECT_TRUE(isKind(blocked.err, ErrorKind::NotDir)) << blocked.err.text();
}

#ifndef _WIN32  // Windows has no limit on file sizes to run into
TEST_F(SettingsFile, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  write("[SETTINGS]\nCVERSION=1\n");
  File f = load();
  f.Set("LONG", std::string(10000, 'v'));
  {
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ kills the process when a write passes the limit; ignored, the write fails
    // with EFBIG instead and Save can report it.
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The File holds a value of 10000 bytes, so its text cannot fit in 100. Only the soft limit is
    // lowered, because an unprivileged process could not raise the hard one again.
    small.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for the whole test process, so it is put back right after the save, before
    // an expectation can print anything.
    Error err = f.Save(dir.path());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(err.code(), EFBIG) << err.text();
  }
  EXPECT_EQ(read(), "[SETTINGS]\nCVERSION=1\n");
  EXPECT_THAT(temporaryFiles(), IsEmpty());
}
#endif

TEST_F(SettingsFile, SaveFailsWhenTheFolderCannotBeMade) {
  dir.write("reslauncher", "a file where the folder belongs");
  File f;
  f.SetInt("CVERSION", 0);
  Error err = f.Save(dir.path());
  EXPECT_TRUE(isKind(err, ErrorKind::NotDir)) << err.text();
  EXPECT_EQ(dir.read("reslauncher"), "a file where the folder belongs");
}

}  // namespace
}  // namespace quelta::settings
