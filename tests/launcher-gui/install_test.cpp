// cmake --install into a prefix of the test's own: the two programs, the desktop entry the
// desktop's own validator accepts, the generated icon, and lumo-cli's catalogues where the
// installed program finds them.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <filesystem>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::gui {
namespace {

namespace fs = std::filesystem;
using quelta::testing::Subprocess;

// Works on the finished build folder, and stops at once when the install step fails, as every
// later check reads files below the prefix.
TEST(Install, PutsBothProgramsTheDesktopEntryAndTheIconBelowThePrefix) {
  quelta::testing::TempDir prefix;
  auto installed = Subprocess::run({QUELTA_CMAKE, "--install", QUELTA_BINARY_DIR, "--prefix", prefix.path()},
                                   {{"PATH", "/usr/bin:/bin"}}, std::chrono::minutes(1));
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  for (const char* program : {"bin/lumo-launcher", "bin/lumo-cli"}) {
    fs::path p = prefix.file(program);
    EXPECT_TRUE(fs::is_regular_file(p)) << program;
    // The owner's execute bit is tested, since a program copied without it would exist but not
    // start.
    EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none) << program;
  }

  std::string desktop = prefix.file("share/applications/lumo-launcher.desktop");
  auto valid = Subprocess::run({"/usr/bin/desktop-file-validate", desktop}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  // The validator can print warnings and still exit with 0, so its output has to be empty as well.
  EXPECT_EQ(valid.out + valid.err, "") << "no warning either";
  std::string entry = prefix.read("share/applications/lumo-launcher.desktop");
  // The line breaks on both sides make each a whole-line match: Exec=lumo-launcher with an
  // argument after it would not pass, nor would TryExec=lumo-launcher.
  for (const char* line : {"\nName=Lumo Quelta\n", "\nExec=lumo-launcher\n", "\nIcon=lumo-launcher\n",
                           "\nStartupWMClass=lumo-launcher\n", "\nCategories=Game;\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;

  EXPECT_NE(entry.find("\nComment[de]=Hält Lumo Quelta aktuell, meldet dich an und startet das Spiel\n"),
            std::string::npos);

  // Naming the format makes Qt read the file as a PNG; a file it cannot decode gives a null image.
  QImage icon(QString::fromStdString(prefix.file("share/icons/hicolor/256x256/apps/lumo-launcher.png")), "png");
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.size(), QSize(256, 256));

  EXPECT_TRUE(fs::is_regular_file(prefix.file("share/locale/de/LC_MESSAGES/lumo-cli.mo")));
  // Runs the installed program with a German LANG. A catalogue it could not find would leave the
  // help in English, so the first line tells whether the lookup works from this prefix.
  auto german = Subprocess::run({prefix.file("bin/lumo-cli"), "--help"},
                                {{"PATH", "/usr/bin:/bin"}, {"LANG", "de_DE.UTF-8"}, {"HOME", prefix.path()}});
  EXPECT_EQ(german.exitCode, 0) << german.err;
  EXPECT_EQ(german.out.substr(0, german.out.find('\n')), "Lumo-Quelta-Launcher ohne Fenster: hält den Spielordner aktuell.");
}

}  // namespace
}  // namespace quelta::gui
