// The display mode file in a real game folder, and the fitting of a mode to the screen.
#include "mco/mco.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <set>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::mco {
namespace {

namespace fs = std::filesystem;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::Succeeded;
using quelta::testing::TempDir;

// Relative to the game folder. The tests write the file under this name, and the error text for a
// short file repeats it.
constexpr const char* file = "ressystem/Option.mco";

// size bytes of a recognisable pattern with the mode at its offsets.
std::string optionFile(size_t size, int width, int height, unsigned char flag) {
  // The size must be at least 48, because the flag is stored at index 47. Cases that need a
  // shorter file build 48 bytes and cut the string afterwards.
  std::string data(size, '\0');
  // The filler runs from 0xA0 to 0xD1 and is never zero. Bytes 41, 42, 45 and 46 keep it, so code
  // that took a size as four bytes instead of two would get a wrong number.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(0xA0 + i % 50);
  // Low byte first: 1920 is 0x0780, so byte 39 holds 0x80 and byte 40 holds 0x07.
  data[39] = static_cast<char>(width & 0xff);
  data[40] = static_cast<char>((width >> 8) & 0xff);
  data[43] = static_cast<char>(height & 0xff);
  data[44] = static_cast<char>((height >> 8) & 0xff);
  data[47] = static_cast<char>(flag);
  return data;
}

// The sizes are signed 16-bit values, so 0xFFFF reads as -1 and 0x8000 as -32768. The smallest
// usable file has 48 bytes; at 47 the flag is missing and the result is a default Loaded with ok
// false.
TEST(OptionFile, ReadsTheSignedSizesAndAnyNonZeroFlag) {
  struct Case {
    const char* name;
    std::string data;
    Loaded want;
  } cases[] = {
      {"48 bytes", optionFile(48, 1920, 1080, 1), {{1920, 1080, true}, true}},
      {"longer, windowed", optionFile(200, 1280, 720, 0), {{1280, 720, false}, true}},
      {"any non-zero flag is full screen",
       optionFile(48, 1024, 768, 0x80),
       {{1024, 768, true}, true}},
      {"0xFFFF is -1", optionFile(64, 0xFFFF, 0x8000, 2), {{-1, -32768, true}, true}},
      {"47 bytes is not usable", optionFile(48, 1920, 1080, 1).substr(0, 47), {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    game.write(file, c.data);
    Loaded got = Load(game.path());
    EXPECT_EQ(got.ok, c.want.ok);
    EXPECT_EQ(got.mode, c.want.mode);
  }
  // A missing file is reported just like an unusable one, through ok.
  TempDir none;
  EXPECT_FALSE(Load(none.path()).ok);
}

TEST(OptionFile, SavingChangesOnlyTheThreeValues) {
  for (size_t size : {48u, 300u}) {
    SCOPED_TRACE(size);
    TempDir game;
    // The old flag is 7, so the check for exactly 1 below proves that the flag is rewritten and
    // not merely left non-zero.
    const std::string before = optionFile(size, 1920, 1080, 7);
    game.write(file, before);
    ASSERT_THAT(Save(game.path(), 2560, 1440, true), Succeeded());
    std::string after = game.read(file);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < size; ++i) {
      if (i == 39 || i == 40 || i == 43 || i == 44 || i == 47) continue;
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
    // The length is given because the literal starts with a NUL and would otherwise produce an
    // empty string. 2560 is 0x0A00, and 1440 below is 0x05A0.
    EXPECT_EQ(after.substr(39, 2), std::string("\x00\x0a", 2));  // 2560, little-endian
    EXPECT_EQ(after.substr(43, 2), std::string("\xa0\x05", 2));  // 1440
    EXPECT_EQ(after[47], 1);  // full screen is written as exactly 1
    // Values outside the 16-bit range are cut, not refused: 70000 is 0x11170, of which 0x1170 or
    // 4464 remains. -1 is stored as 0xFFFF and comes back as -1.
    ASSERT_THAT(Save(game.path(), -1, 70000, false), Succeeded());
    Loaded back = Load(game.path());
    EXPECT_EQ(back.mode, (Mode{-1, 70000 - 65536, false}));  // the low 16 bits
    // The folder must hold the one file afterwards, so a save may not leave a temporary file
    // behind.
    EXPECT_EQ(game.names("ressystem"), std::set<std::string>{"Option.mco"});
  }
}

// Saving edits an existing file and has no defaults to build one from. Without the file it returns
// ErrNotInstalled and does not even create the folder; a file too short to hold the flag keeps its
// old bytes.
TEST(OptionFile, SavingNeverCreatesTheFileAndRefusesAShortOne) {
  TempDir game;
  EXPECT_THAT(Save(game.path(), 1920, 1080, true), ErrorIs(ErrNotInstalled));
  EXPECT_FALSE(game.exists("ressystem"));

  const std::string shortFile = optionFile(48, 1920, 1080, 1).substr(0, 47);
  game.write(file, shortFile);
  EXPECT_THAT(Save(game.path(), 1280, 720, false),
              ErrorText("mco: ressystem/Option.mco is too small (47 bytes)"));
  EXPECT_EQ(game.read(file), shortFile);
  EXPECT_EQ(game.names("ressystem"), std::set<std::string>{"Option.mco"});
}

TEST(OptionFile, AHugeFileIsRefusedByName) {
  TempDir game;
  std::string path = game.write(file, optionFile(48, 1920, 1080, 1));
  // Growing the valid file by resizing leaves its first 48 bytes intact, so the size, one byte
  // over the limit, is the only reason to refuse it.
  fs::resize_file(path, maxFileSize + 1);
  EXPECT_FALSE(Load(game.path()).ok);
  // The message must contain the full path returned by write, so a user can find the file.
  EXPECT_THAT(Save(game.path(), 1280, 720, false).text(), ::testing::HasSubstr(path));
  EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(maxFileSize + 1));
  EXPECT_EQ(game.read(file).substr(0, 48), optionFile(48, 1920, 1080, 1));
}

// Saving has to reuse the spelling found on disk. On a case-sensitive file system, opening the
// usual name would miss the file or add a second folder beside it, which the two listings at the
// end rule out.
TEST(OptionFile, NamesMatchIgnoringLetterCase) {
  TempDir game;
  game.write("ResSystem/option.MCO", optionFile(48, 1920, 1080, 1));
  EXPECT_EQ(Load(game.path()).mode, (Mode{1920, 1080, true}));
  ASSERT_THAT(Save(game.path(), 1280, 720, false), Succeeded());
  EXPECT_EQ(Load(game.path()).mode, (Mode{1280, 720, false}));
  EXPECT_EQ(game.names(), std::set<std::string>{"ResSystem"});
  EXPECT_EQ(game.names("ResSystem"), std::set<std::string>{"option.MCO"});
}

// A replacement must fit in both directions: 1920x1200 on a 1920x1080 screen is changed for its
// height alone, and a 1366x768 screen gets 1360x768. The full-screen flag is carried over. If no
// listed mode fits, 1024x768 is used, so a stored 1024x768 on an 800x600 screen counts as
// unchanged. A screen size of zero or less switches fitting off.
TEST(Fit, ShrinksAModeThatIsLargerThanTheScreen) {
  struct Case {
    Mode stored;
    int screenWidth, screenHeight;
    Mode want;
    bool changed;
  } cases[] = {
      {{2560, 1440, true}, 1920, 1080, {1920, 1080, true}, true},
      {{2560, 1440, false}, 1366, 768, {1360, 768, false}, true},
      {{2560, 1440, true}, 1440, 900, {1440, 900, true}, true},  // not 1280x1024: too tall
      {{1920, 1200, true}, 1920, 1080, {1920, 1080, true}, true},
      {{1600, 900, true}, 1920, 1080, {1600, 900, true}, false},  // fits: left alone
      {{1280, 1024, true}, 800, 600, {1024, 768, true}, true},    // nothing fits: the first entry
      {{1024, 768, true}, 800, 600, {1024, 768, true}, false},
      {{3000, 2000, true}, 2560, 1440, {2560, 1440, true}, true},
      {{3840, 2160, true}, 0, 0, {3840, 2160, true}, false},  // unknown screen
      {{3840, 2160, true}, 1920, -1, {3840, 2160, true}, false},
      {{-1, -1, false}, 1920, 1080, {-1, -1, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored.Width << "x" << c.stored.Height << " on "
                                      << c.screenWidth << "x" << c.screenHeight);
    Fitted got = Fit(c.stored, c.screenWidth, c.screenHeight);
    EXPECT_EQ(got.mode, c.want);
    EXPECT_EQ(got.changed, c.changed);
  }
}

TEST(FitToScreen, SavesOnlyAChangedMode) {
  TempDir game;
  const std::string before = optionFile(64, 2560, 1440, 1);
  game.write(file, before);

  // An unknown screen size must leave the file alone, byte for byte.
  FitResult unknown = FitToScreen(game.path(), 0, 0);
  EXPECT_FALSE(unknown.changed);
  EXPECT_EQ(game.read(file), before);

  FitResult fitted = FitToScreen(game.path(), 1920, 1080);
  EXPECT_THAT(fitted.err, Succeeded());
  EXPECT_TRUE(fitted.changed);
  EXPECT_EQ(fitted.before, (Mode{2560, 1440, true}));
  EXPECT_EQ(fitted.after, (Mode{1920, 1080, true}));
  EXPECT_EQ(Load(game.path()).mode, (Mode{1920, 1080, true}));

  // The fitting function decides; a proposal without a change writes nothing.
  const std::string now = game.read(file);
  // The stored mode is 1920x1080 by now, so the proposal is 1921x5 with changed set to false. The
  // result reports it in after, yet the file stays as it was: the flag decides on writing, not a
  // comparison of the modes.
  FitResult declined = FitFile(game.path(), 1, 1, [](Mode m, int, int) {
    return Fitted{{m.Width + 1, 5, false}, false};
  });
  EXPECT_FALSE(declined.changed);
  EXPECT_EQ(declined.after, (Mode{1921, 5, false}));
  EXPECT_EQ(game.read(file), now);

  // A folder without the file is no error here, unlike in Save: there is no mode to fit, so the
  // result stays at its defaults.
  TempDir none;
  FitResult nothing = FitToScreen(none.path(), 800, 600);
  EXPECT_FALSE(nothing.changed);
  EXPECT_THAT(nothing.err, Succeeded());
  EXPECT_EQ(nothing.before, Mode{});
  EXPECT_FALSE(none.exists("ressystem"));
}

// The callback runs after the file is read and before it is written, which lets the test remove
// the file in between. The fit from 2560x1440 to 1920x1080 is still reported as changed, so
// callers must look at err too before they take the new mode as stored.
TEST(FitToScreen, AFailedSaveStillReportsTheChange) {
  TempDir game;
  game.write(file, optionFile(48, 2560, 1440, 1));
  FitResult r = FitFile(game.path(), 1920, 1080, [&](Mode m, int w, int h) {
    fs::remove(game.file(file));  // the game deletes it between the read and the write
    return Fit(m, w, h);
  });
  EXPECT_TRUE(r.changed);
  EXPECT_THAT(r.err, ErrorIs(ErrNotInstalled));
  EXPECT_FALSE(game.exists(file));
}

}  // namespace
}  // namespace quelta::mco
