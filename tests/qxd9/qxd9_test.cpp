// The options file in a real game folder: reading, saving only what changed, the one-time
// backup and the atomic replacement.
#include "qxd9/qxd9.hpp"

#include <gmock/gmock.h>
#ifndef _WIN32  // Windows has no limit on file sizes to run into
#include <sys/resource.h>
#endif
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "qxd9/ini.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::qxd9 {
namespace {

namespace fs = std::filesystem;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::Succeeded;
using quelta::testing::TempDir;

// Tests below pick samples by index, such as samples[9] for the two Graphics sections, so new ones
// belong at the end.
struct Sample {
  const char* name;
  std::string data;
};

// Files as players and the wrapper leave them.
const Sample samples[] = {
    {"crlf as shipped",
     "; QXD9 graphics wrapper "
     "options\r\n[Graphics]\r\nQuality=Balanced\r\nVSync=1\r\nFpsCounter=0\r\n\r\n"
     "[UIScale]\r\nScale=auto\r\n\r\n[ReShade]\r\nEnabled=0\r\n"},
    {"lf", "[Graphics]\nQuality=High\nVSync=0\n\n[UIScale]\nScale=1.25\n"},
    {"mixed ends", "[Graphics]\r\nQuality=Ultra\nVSync=1\r\n\n[ReShade]\nEnabled=1\r\n"},
    {"no final line end", "[Graphics]\r\nQuality=High"},
    {"byte-order mark", "\xEF\xBB\xBF[Graphics]\r\nQuality=Ultra\r\nVSync=1\r\n"},
    {"comments",
     "; top\n[Graphics]\n# note\nQuality = High ; mine\nVSync=TRUE # on\n\n[UIScale]\nScale = "
     "125%\n; end\n"},
    {"spacing and tabs",
     "[ graphics ]\r\n\tQuality\t=\tultra  \r\n  vsync =  on\r\nfpscounter = 7\r\n[uiscale]\r\n "
     "scale= 1.00\r\n"},
    {"unknown keys and sections",
     "[Display]\nWidth=1920\n[Graphics]\nQuality=Balanced\nShadows=2\n\n[Extra]\nfoo=bar\n[ReShade]"
     "\nEnabled=true\n"},
    {"key before the first header",
     "Quality=Ultra\r\nVSync=1\r\n[Graphics]\r\nFpsCounter=compact\r\n"},
    {"two Graphics sections",
     "[Graphics]\nVSync=1\n\n[UIScale]\nScale=auto\n\n[Graphics]\nQuality=High\n"},
    {"commented header", "[Graphics] ; main\r\nQuality=Ultra\r\n[ReShade]\r\nEnabled=1\r\n"},
    {"empty", ""},
    {"blank lines only", "\r\n  \r\n"},
    {"unusable scale", "[UIScale]\nScale=4.5\n"},
    {"scale off the steps", "[UIScale]\r\nScale=1.10\r\n[Graphics]\r\nFpsCounter=2"},
};

// Every option different from s.
Settings changedFrom(const Settings& s) {
  Settings t = s;
  // Lower case on purpose: the saved file must hold the normalised spelling.
  t.Quality = s.Quality == "Ultra" ? "high" : "ultra";  // saved through normQuality
  t.VSync = !s.VSync;
  // 0 and 1 become 2, and 2 becomes 1, so the result is always a valid counter that differs from
  // the old one.
  t.FpsCounter = s.FpsCounter == 2 ? 1 : 2;
  t.UIAuto = !s.UIAuto;
  t.UIScale = s.UIAuto ? 175 : 0;  // 0 with UIAuto false would leave the key: never the case here
  t.ReShade = !s.ReShade;
  return t;
}

// Gives the settings that Load should return after Save was given s: quality in its stored
// spelling, the counter reduced to 0, 1 or 2, and no scale beside auto, since the one Scale key
// cannot hold both.
Settings normalised(Settings s) {
  s.Quality = normQuality(s.Quality);
  s.FpsCounter = parseFps(std::to_string(s.FpsCounter));
  if (s.UIAuto) s.UIScale = 0;
  return s;
}

// Every line of before is in after, in order, unchanged, except the key lines in changed,
// which keep everything up to their first '='. The other lines of after are added ones:
// headers, key lines or blank lines.
void expectOnlyKeyLinesTouched(const iniFile& before, const iniFile& after,
                               const std::set<int>& changed) {
  // j walks through after and never goes back, which is what enforces the order of the old lines.
  size_t j = 0;
  for (size_t i = 0; i < before.lines.size(); ++i) {
    const std::string& old = before.lines[i];
    // A last line without a line end may gain one when something is added behind it.
    bool lastWithoutEnd = i + 1 == before.lines.size() && before.ends[i].empty();
    auto same = [&](size_t k) {
      bool endOk = after.ends[k] == before.ends[i] || lastWithoutEnd;
      if (changed.contains(static_cast<int>(i))) {
        // For "Quality = High ; mine" the new line must start with "Quality =". The blanks before
        // the equals sign survive and the rest is free to change.
        return endOk && after.lines[k].starts_with(old.substr(0, old.find('=') + 1));
      }
      return endOk && after.lines[k] == old;
    };
    // Lines that do not match the current old line are taken as added ones until a match is found.
    while (j < after.lines.size() && !same(j)) {
      const std::string& added = after.lines[j];
      EXPECT_TRUE(added.empty() || section(added) || keyOf(added))
          << "unexpected added line: " << added;
      ++j;
    }
    // Reaching the end of after means the old line was lost. The assertion ends this helper only,
    // not the test that called it.
    ASSERT_LT(j, after.lines.size()) << "line " << i << " lost: " << old;
    ++j;
  }
}

TEST(QXD9File, EditsOnlyWhatChangedInEveryKindOfFile) {
  const std::pair<const char*, const char*> keys[] = {{"Graphics", "Quality"},
                                                      {"Graphics", "VSync"},
                                                      {"Graphics", "FpsCounter"},
                                                      {"UIScale", "Scale"},
                                                      {"ReShade", "Enabled"}};
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    TempDir game;
    game.write("QXD9.ini", sample.data);
    iniFile before = splitLines(sample.data);
    ASSERT_EQ(before.bytes(), sample.data);

    Loaded loaded = Load(game.path());
    ASSERT_THAT(loaded.err, Succeeded());
    // Saving what was just loaded must not touch the file, however odd its spelling, and must not
    // create a backup.
    Saved same = Save(game.path(), loaded.settings);
    EXPECT_FALSE(same.written);
    EXPECT_THAT(same.err, Succeeded());
    EXPECT_EQ(game.names(), std::set<std::string>{"QXD9.ini"});

    std::set<int> keyLines;
    // find gives a negative index for a key that the file lacks; such a key will show up as an
    // added line instead.
    for (const auto& [sec, key] : keys)
      if (int at = before.find(sec, key).key; at >= 0) keyLines.insert(at);
    // Every option changes, so each key line found above may be rewritten and each missing key may
    // be added.
    Settings wanted = changedFrom(loaded.settings);
    Saved saved = Save(game.path(), wanted);
    EXPECT_TRUE(saved.written);
    ASSERT_THAT(saved.err, Succeeded());
    std::string written = game.read("QXD9.ini");
    expectOnlyKeyLinesTouched(before, splitLines(written), keyLines);
    EXPECT_EQ(Load(game.path()).settings, normalised(wanted)) << written;
    EXPECT_EQ(game.read("QXD9.ini.bak"), sample.data);

    // wanted still holds the lower-case quality, so Save has to compare normalised values to see
    // that nothing is left to do.
    Saved again = Save(game.path(), wanted);
    EXPECT_FALSE(again.written);
    EXPECT_EQ(game.read("QXD9.ini"), written);
    EXPECT_EQ(game.names(), (std::set<std::string>{"QXD9.ini", "QXD9.ini.bak"}));
  }
}

TEST(QXD9File, ReadsWhatTheFileStates) {
  struct Case {
    const char* name;
    std::string data;
    // The values stand in the order quality, VSync, scale, automatic scale, ReShade, FPS counter.
    // A scale of 0 with automatic scale off means that the file has a Scale key whose value cannot
    // be used.
    Settings want;
  } cases[] = {
      {"shipped", samples[0].data, {"Balanced", true, 0, true, false, 0}},
      {"comment behind a value is part of it; TRUE is on",
       samples[5].data,
       {"Off", false, 125, false, false, 0}},
      {"lower case, blanks in brackets, 7 reads as 1",
       samples[6].data,
       {"Ultra", true, 100, false, false, 1}},
      {"Enabled=true is off", samples[7].data, {"Balanced", false, 0, true, false, 0}},
      {"a key before the first header is not read",
       samples[8].data,
       {"Off", false, 0, true, false, 2}},
      {"the second Graphics section holds Quality",
       samples[9].data,
       {"High", true, 0, true, false, 0}},
      {"a header with a comment is no header", samples[10].data, {"Off", false, 0, true, true, 0}},
      {"byte-order mark before the first header",
       samples[4].data,
       {"Ultra", true, 0, true, false, 0}},
      {"unusable scale", samples[13].data, {"Off", false, 0, false, false, 0}},
      {"1.0 and empty are auto", "[UIScale]\nScale=1.0\n", {"Off", false, 0, true, false, 0}},
      {"AUTO", "[UIScale]\nScale=AUTO\n", {"Off", false, 0, true, false, 0}},
      {"0.5", "[UIScale]\nScale=0.5\n", {"Off", false, 0, false, false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    game.write("QXD9.ini", c.data);
    Loaded loaded = Load(game.path());
    EXPECT_THAT(loaded.err, Succeeded());
    EXPECT_EQ(loaded.settings, c.want);
  }
}

TEST(QXD9File, WritesTheseExactBytes) {
  Settings ultra;
  ultra.Quality = "Ultra";
  Settings vsync;
  vsync.VSync = true;
  struct Case {
    const char* name;
    std::string before;
    // Receives the settings loaded from before, so each case alters only the options it names and
    // the rest must stay as they are in the file.
    std::function<Settings(Settings)> change;
    std::string after;
  } cases[] = {
      {"a new key goes after the section's last line, before the blank line",
       "[Graphics]\nQuality=High\n\n[UIScale]\nScale=auto\n",
       [](Settings s) {
         // The Graphics section ends at its last line that is not blank; putting the key after the
         // blank line would glue it to the next header.
         s.VSync = true;
         return s;
       },
       "[Graphics]\nQuality=High\nVSync=1\n\n[UIScale]\nScale=auto\n"},
      {"a one-line file gains a line end", "[Graphics]",
       [](Settings s) {
         // The file has no line end to copy, so the added ones are CRLF.
         s.Quality = "Ultra";
         return s;
       },
       "[Graphics]\r\nQuality=Ultra\r\n"},
      {"blank before the equals sign kept, comment dropped",
       "[Graphics]\r\nQuality = High ; mine\r\n",
       [](Settings s) {
         // Everything behind the equals sign is replaced, comment included, because a reader would
         // take the comment as part of the value.
         s.Quality = "Ultra";
         return s;
       },
       "[Graphics]\r\nQuality =Ultra\r\n"},
      {"an empty file gets the header first, sections apart", "",
       [](Settings s) {
         s.Quality = "Ultra";
         s.VSync = true;
         // A fixed scale is written only with automatic scale off, so both fields have to be set.
         s.UIAuto = false;
         s.UIScale = 150;
         s.ReShade = true;
         return s;
       },
       "[Graphics]\r\nQuality=Ultra\r\nVSync=1\r\n\r\n[UIScale]\r\nScale=1.50\r\n\r\n[ReShade]"
       "\r\nEnabled=1\r\n"},
      {"after a closing comment line", "[Graphics]\nQuality=High\n; end\n\n[X]\n",
       [](Settings s) {
         // A comment counts as content of the section, so the new key lands behind it.
         s.VSync = true;
         return s;
       },
       "[Graphics]\nQuality=High\n; end\nVSync=1\n\n[X]\n"},
      {"byte-order mark kept, no second header", "\xEF\xBB\xBF[Graphics]\r\nQuality=High\r\n",
       [](Settings s) {
         // The mark sits before the bracket on the first line. If it hid the header, a second
         // Graphics section would be appended.
         s.Quality = "Ultra";
         return s;
       },
       "\xEF\xBB\xBF[Graphics]\r\nQuality=Ultra\r\n"},
      {"a key before the first header stays", "Quality=High\n[Graphics]\n",
       [](Settings s) {
         // The first line belongs to no section and is never read, so the key is added under the
         // header and the stray line stays.
         s.Quality = "Ultra";
         return s;
       },
       "Quality=High\n[Graphics]\nQuality=Ultra\n"},
      {"an FPS counter of 7 is written as 1", "[Graphics]\nFpsCounter=0\n",
       [](Settings s) {
         // The counter passes through the same reduction as on reading: anything but 0 and 2
         // becomes 1.
         s.FpsCounter = 7;
         return s;
       },
       "[Graphics]\nFpsCounter=1\n"},
      {"the second Graphics section's key is changed", samples[9].data,
       [](Settings s) {
         // The first Graphics section has no Quality, so the search must go on to the second one
         // instead of adding a duplicate key.
         s.Quality = "Off";
         return s;
       },
       "[Graphics]\nVSync=1\n\n[UIScale]\nScale=auto\n\n[Graphics]\nQuality=Off\n"},
      {"a scale outside the steps is kept by UIScale 0", "[UIScale]\nScale=1.10\n",
       [](Settings s) {
         // With automatic scale off, 0 means leave the Scale line alone, so saving another option
         // does not lose a value that the settings cannot offer.
         s.UIScale = 0;
         s.VSync = true;
         return s;
       },
       "[UIScale]\nScale=1.10\n\n[Graphics]\nVSync=1\n"},
      {"a 110 % scale is written as 1.10", "",
       [](Settings s) {
         // Save does not restrict the scale to the offered steps; 110 is divided by 100 and
         // written with two decimals.
         s.UIAuto = false;
         s.UIScale = 110;
         return s;
       },
       "[UIScale]\r\nScale=1.10\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    game.write("QXD9.ini", c.before);
    Saved saved = Save(game.path(), c.change(Load(game.path()).settings));
    EXPECT_THAT(saved.err, Succeeded());
    EXPECT_TRUE(saved.written);
    EXPECT_EQ(game.read("QXD9.ini"), c.after);
  }
}

TEST(QXD9File, AMissingFileIsCreatedOnlyWhenSomethingDiffersFromTheDefaults) {
  TempDir game;
  Loaded loaded = Load(game.path());
  EXPECT_THAT(loaded.err, Succeeded());
  EXPECT_EQ(loaded.settings, DefaultSettings);

  // A missing file reads as the defaults, so saving the defaults finds no difference and creates
  // nothing.
  EXPECT_FALSE(Save(game.path(), DefaultSettings).written);
  EXPECT_EQ(game.names(), std::set<std::string>{});

  Settings ultra;
  ultra.Quality = "Ultra";
  Saved saved = Save(game.path(), ultra);
  EXPECT_TRUE(saved.written);
  EXPECT_EQ(game.read("QXD9.ini"), "[Graphics]\r\nQuality=Ultra\r\n");
  EXPECT_EQ(game.names(), std::set<std::string>{"QXD9.ini"});  // nothing to back up

  // The game folder itself is missing here, which is an error, unlike a missing options file. Save
  // must not create the folder.
  Saved missing = Save(game.file("not-there"), ultra);
  EXPECT_FALSE(missing.written);
  EXPECT_THAT(missing.err, ErrorIs(ErrNotInstalled));
  EXPECT_EQ(missing.err.text(), "the game is not installed yet");
  EXPECT_FALSE(fs::exists(game.file("not-there")));
}

TEST(QXD9File, TheBackupIsMadeOnceByTheFirstChange) {
  TempDir game;
  game.write("QXD9.ini", samples[0].data);
  Settings s = Load(game.path()).settings;
  s.Quality = "Ultra";
  ASSERT_TRUE(Save(game.path(), s).written);
  s.VSync = false;
  ASSERT_TRUE(Save(game.path(), s).written);
  EXPECT_EQ(game.read("QXD9.ini.bak"), samples[0].data);
  const std::string secondState = game.read("QXD9.ini");

  fs::remove(game.file("QXD9.ini.bak"));
  s.ReShade = true;
  ASSERT_TRUE(Save(game.path(), s).written);
  EXPECT_EQ(game.read("QXD9.ini.bak"), secondState);
  EXPECT_EQ(game.names(), (std::set<std::string>{"QXD9.ini", "QXD9.ini.bak"}));
}

#ifndef _WIN32  // Windows has no limit on file sizes to run into
// Lets writes in this process fail beyond a file size, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  void (*old_)(int) = nullptr;
};
#endif

#ifndef _WIN32  // Windows has no limit on file sizes to run into
TEST(QXD9File, AFailedBackupLeavesTheFileUntouched) {
  TempDir game;
  game.write("QXD9.ini", samples[0].data);
  Settings s = Load(game.path()).settings;
  s.Quality = "Ultra";
  Saved saved;
  {
    FileSizeLimit limit(16);
    saved = Save(game.path(), s);
  }
  EXPECT_FALSE(saved.written);
  EXPECT_THAT(saved.err.text(), ::testing::StartsWith("back up QXD9.ini: "));
  EXPECT_EQ(game.read("QXD9.ini"), samples[0].data);
  EXPECT_EQ(game.names(), std::set<std::string>{"QXD9.ini"});
}
#endif

#ifndef _WIN32  // Windows has no limit on file sizes to run into
TEST(QXD9File, AFailedReplacementKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir game;
  game.write("QXD9.ini", samples[0].data);
  game.write("QXD9.ini.bak", "older");
  Settings s = Load(game.path()).settings;
  s.Quality = "Ultra";
  Saved saved;
  {
    FileSizeLimit limit(16);
    saved = Save(game.path(), s);
  }
  EXPECT_TRUE(saved.written);  // attempted
  EXPECT_TRUE(saved.err);
  EXPECT_EQ(game.read("QXD9.ini"), samples[0].data);
  EXPECT_EQ(game.read("QXD9.ini.bak"), "older");
  EXPECT_EQ(game.names(), (std::set<std::string>{"QXD9.ini", "QXD9.ini.bak"}));

  // A rename that fails (a folder in the way) leaves nothing behind either.
  game.write("blocked/inside", "x");
  EXPECT_TRUE(writeAtomic(game.file("blocked"), "data"));
  EXPECT_EQ(game.names(), (std::set<std::string>{"QXD9.ini", "QXD9.ini.bak", "blocked"}));
}
#endif

TEST(QXD9File, ReplacingKeepsThePermissionBits) {
  TempDir game;
  std::string path = game.write("QXD9.ini", samples[0].data);
  ::chmod(path.c_str(), 0666);  // wider than the umask lets new files be
  Settings s = Load(game.path()).settings;
  s.Quality = "Ultra";
  ASSERT_THAT(Save(game.path(), s).err, Succeeded());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A new file usually gets fewer bits, for example 0644 under a umask of 022, so 0666 shows that
  // the old bits were put on the replacement. The mask drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST(QXD9File, AnUnreadableOrHugeFileIsAnErrorAndNothingIsWritten) {
  TempDir game;
  // A folder under the file's name makes reading fail even for root, which removing permission
  // bits would not.
  fs::create_directory(game.file("QXD9.ini"));  // reading a folder fails
  Loaded loaded = Load(game.path());
  EXPECT_TRUE(loaded.err);
  EXPECT_EQ(loaded.settings, DefaultSettings);
  Settings ultra;
  ultra.Quality = "Ultra";
  // An unreadable file must not be treated as an empty one, or saving would replace what the
  // player has.
  EXPECT_TRUE(Save(game.path(), ultra).err);
  EXPECT_TRUE(SetReShade(game.path(), true).err);

  TempDir big;
  std::string path = big.write("QXD9.ini", "[Graphics]\n");
  // Grows the file to one byte past the largest size accepted.
  fs::resize_file(path, maxFileSize + 1);
  EXPECT_THAT(Load(big.path()).err.text(), ::testing::HasSubstr(path));
  Saved saved = Save(big.path(), ultra);
  EXPECT_FALSE(saved.written);
  EXPECT_THAT(saved.err.text(), ::testing::HasSubstr(path));
  // The size is unchanged and no backup appears, so the refusal comes before anything is written.
  EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(maxFileSize + 1));
  EXPECT_EQ(big.names(), std::set<std::string>{"QXD9.ini"});
}

TEST(SetReShade, ChangesOnlyTheSwitch) {
  const char* without = "[Graphics]\r\nQuality=High\r\n";
  struct Case {
    const char* name;
    std::string before;
    // on is the requested state, and written tells whether the file has to change for it. Only the
    // value 1 counts as on, so "true" is rewritten, while " 1 " is left with its blanks.
    bool on;
    bool written;
    std::string after;
  } cases[] = {
      {"off where the key is absent writes nothing", without, false, false, without},
      {"on appends the section", without, true, true,
       std::string(without) + "\r\n[ReShade]\r\nEnabled=1\r\n"},
      {"off rewrites the key", "[ReShade]\nEnabled = 1\n", false, true, "[ReShade]\nEnabled =0\n"},
      {"on where it is on", "[ReShade]\nEnabled= 1 \n", true, false, "[ReShade]\nEnabled= 1 \n"},
      {"true is not on", "[reshade]\nenabled=true\n", true, true, "[reshade]\nenabled=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    game.write("QXD9.ini", c.before);
    Saved saved = SetReShade(game.path(), c.on);
    EXPECT_THAT(saved.err, Succeeded());
    EXPECT_EQ(saved.written, c.written);
    EXPECT_EQ(game.read("QXD9.ini"), c.after);
    // A backup exists exactly when the file was changed.
    EXPECT_EQ(game.exists("QXD9.ini.bak"), c.written);
  }

  TempDir empty;  // a missing file counts as empty
  EXPECT_TRUE(SetReShade(empty.path(), true).written);
  EXPECT_EQ(empty.read("QXD9.ini"), "[ReShade]\r\nEnabled=1\r\n");
  // There was no earlier file, so there is nothing to back up.
  EXPECT_FALSE(empty.exists("QXD9.ini.bak"));
}

TEST(QXD9File, NamesMatchIgnoringLetterCaseAsTheGameSeesThem) {
  TempDir game;
  // On a file system that tells case apart, QXD9.ini would not be found by its plain name, so the
  // folder has to be searched.
  game.write("qxd9.INI", "[Graphics]\nQuality=High\n");
  game.write("D3D9.DLL", "dll");
  EXPECT_TRUE(Installed(game.path()));
  EXPECT_EQ(Load(game.path()).settings.Quality, "High");
  Settings s;
  s.Quality = "Ultra";
  ASSERT_THAT(Save(game.path(), s).err, Succeeded());
  // The file is replaced under the name it already has; writing QXD9.ini would leave two options
  // files side by side. The backup's name does not follow the file's letter case.
  EXPECT_EQ(game.read("qxd9.INI"), "[Graphics]\nQuality=Ultra\n");
  EXPECT_EQ(game.names(), (std::set<std::string>{"D3D9.DLL", "QXD9.ini.bak", "qxd9.INI"}));

  TempDir folder;
  // The name alone is not enough: a folder called d3d9.dll does not count as an installed wrapper.
  fs::create_directory(folder.file("d3d9.dll"));
  EXPECT_FALSE(Installed(folder.path()));
  EXPECT_FALSE(Installed(folder.file("missing")));
}

}  // namespace
}  // namespace quelta::qxd9
