/*
 * Exercises the launcher preferences through their public functions and checks both the record
 * read back and the exact bytes of launcher.json. The fixture points XDG_CONFIG_HOME at a
 * temporary folder, so each test sees only the files it wrote. Beyond plain reading and writing,
 * the tests cover damaged files, concurrent writers and failing writes, and how the stored
 * environment combines with the developer switch to give the effective one.
 */
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>

#include "config/config.hpp"
#include "prefs/prefs.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::prefs {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::Succeeded;
using quelta::testing::TempDir;
namespace fs = std::filesystem;

// Each test gets its own config folder and starts without developer switch or marker.
class PrefsTest : public ::testing::Test {
 protected:
  // The marker lies beside the test executable and not in the temporary folder, so one left by an
  // aborted run would turn developer mode on here. Removing a marker that does not exist is no
  // error.
  PrefsTest() {
    env.set("XDG_CONFIG_HOME", configHome.path()).unset("QUELTA_DEV");
    fs::remove(marker());
  }
  ~PrefsTest() override { fs::remove(marker()); }

  static std::string marker() { return config::ExeDir() + "/.quelta-dev"; }
  std::string file() const { return configHome.file("LumoQuelta/launcher.json"); }
  void writeFile(const std::string& text) const { configHome.write("LumoQuelta/launcher.json", text); }
  std::string readFile() const { return configHome.read("LumoQuelta/launcher.json"); }
  // Lists everything in the folder so that tests can show no temporary or lock file stays behind.
  // Directory order is unspecified, which does no harm while the tests expect a single entry.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(configHome.file("LumoQuelta"))) names.push_back(e.path().filename());
    return names;
  }

  // Members are destroyed in reverse order, so env goes before the folder that its variable points
  // to.
  TempDir configHome;
  ScopedEnv env;
};

TEST_F(PrefsTest, PathIsInTheUserConfigFolder) { EXPECT_EQ(Path(), file()); }

TEST_F(PrefsTest, NoFileGivesTheDefaultRecordAndCreatesNothing) {
  Prefs p = Load();
  EXPECT_EQ(p.Environment, config::Production);
  EXPECT_FALSE(p.SingleClient);
  EXPECT_FALSE(p.Migrated);
  EXPECT_TRUE(p.Optional.empty());
  EXPECT_FALSE(PackEnabled("hd-textures"));
  EXPECT_FALSE(PackEnabled(""));
  EXPECT_EQ(EffectiveEnvironment(), config::Production);
  // Neither loading nor asking for a pack may create the folder; only a change writes to disk.
  EXPECT_FALSE(fs::exists(configHome.file("LumoQuelta")));
}

TEST_F(PrefsTest, FirstWriteMarksTheFileMigrated) {
  // The stored flag is the inverse of the argument: multi-client false is written as singleClient
  // true.
  ASSERT_THAT(SetMultiClient(false), Succeeded());
  // The text is compared whole because key order, two-space indent and the final newline are all
  // part of the expected format. The empty pack map is left out.
  EXPECT_EQ(readFile(),
            "{\n"
            "  \"environment\": \"production\",\n"
            "  \"migrated\": true,\n"
            "  \"singleClient\": true\n"
            "}\n");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_THAT(folderEntries(), ::testing::ElementsAre("launcher.json"));
  EXPECT_TRUE(Load().SingleClient);
}

TEST_F(PrefsTest, SwitchingTheOnlyPackOnAndOffLeavesNoOptionalKey) {
  ASSERT_THAT(SetPackEnabled("hd-textures", true), Succeeded());
  EXPECT_TRUE(PackEnabled("hd-textures"));
  // Pack names are compared exactly, whereas the keys of the record itself match in any case.
  EXPECT_FALSE(PackEnabled("HD-Textures"));
  EXPECT_THAT(readFile(), ::testing::HasSubstr("  \"optional\": {\n    \"hd-textures\": true\n  }\n"));

  ASSERT_THAT(SetPackEnabled("hd-textures", false), Succeeded());
  EXPECT_FALSE(PackEnabled("hd-textures"));
  // A pack switched off is removed and not stored as false, and an empty map takes its key with
  // it.
  EXPECT_THAT(readFile(), ::testing::Not(::testing::HasSubstr("optional")));
}

TEST_F(PrefsTest, PackSetToFalseByHandIsOff) {
  // Setting a pack off never writes false, but a file edited by hand may hold it, and then the
  // value counts and not the mere presence of the key.
  writeFile(R"({"optional": {"a": false, "b": true}})");
  EXPECT_FALSE(PackEnabled("a"));
  EXPECT_TRUE(PackEnabled("b"));
}

TEST_F(PrefsTest, StoredEnvironmentReadsNormalised) {
  struct Case {
    const char* file;
    const char* want;
  };
  // Only an exact lower-case name survives; anything else falls back to production. A wrong type
  // in any known field discards the whole record, so the row with a bad singleClient loses its
  // valid staging too.
  const Case cases[] = {
      {R"({"environment": "staging"})", "staging"},
      {R"({"environment": "Staging"})", "production"},
      {R"({"environment": "DEV"})", "production"},
      {R"({"environment": ""})", "production"},
      {R"({"ENVIRONMENT": "staging"})", "staging"},  // keys match ignoring case
      {R"({"environment": 3})", "production"},       // wrong type: the whole file is ignored
      {R"({"singleClient": "yes", "environment": "staging"})", "production"},
      {R"(null)", "production"},
      {R"(["staging"])", "production"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(c.file);
    EXPECT_EQ(Load().Environment, config::Environment(c.want));
  }
}

TEST_F(PrefsTest, DamagedFileReadsAsDefaultAndIsReplacedByTheNextChangeKeepingACopy) {
  // The text breaks off inside "true". The environment before it is complete, yet nothing is
  // salvaged from a file that does not parse.
  const std::string damaged = "{\"environment\": \"staging\", \"singleClient\": tru";
  // An older copy is already in place, so the later check also shows that a new copy overwrites
  // it.
  configHome.write("LumoQuelta/launcher.json.bad", "an older damaged copy");
  writeFile(damaged);
  EXPECT_EQ(Load().Environment, config::Production);
  EXPECT_FALSE(Load().SingleClient);
  EXPECT_FALSE(fs::exists(file() + ".bad") && configHome.read("LumoQuelta/launcher.json.bad") == damaged)
      << "reading alone keeps the file where it is";

  ASSERT_THAT(SetMultiClient(false), Succeeded());
  // The change is applied to the default record, so staging is gone. There is no "migrated" key
  // either: that mark is set when no file existed, not when a damaged one is replaced.
  EXPECT_EQ(readFile(),
            "{\n"
            "  \"environment\": \"production\",\n"
            "  \"singleClient\": true\n"
            "}\n");
  EXPECT_EQ(configHome.read("LumoQuelta/launcher.json.bad"), damaged);

  ASSERT_THAT(SetMultiClient(true), Succeeded());
  EXPECT_EQ(configHome.read("LumoQuelta/launcher.json.bad"), damaged) << "a sound file is not copied";
}

TEST_F(PrefsTest, ForeignFieldsSurviveAPackSwitchUnknownKeysDoNot) {
  // The keys are given out of order, with an unknown one, an empty list and a null, to show what a
  // rewrite keeps.
  writeFile(R"({
    "zzz": 1,
    "accounts": {"zoe": ["main", "alt"], "adam": [], "nobody": null},
    "remembered": {"b": true, "a": false},
    "environment": "staging",
    "migrated": true
  })");
  ASSERT_THAT(SetPackEnabled("music", true), Succeeded());
  // Fields come out in a fixed order whatever the input order was, and map keys are sorted, so
  // adam precedes zoe. The names inside a list keep their order, and null and the empty list stay
  // distinct. Only "zzz" is dropped.
  EXPECT_EQ(readFile(),
            "{\n"
            "  \"environment\": \"staging\",\n"
            "  \"remembered\": {\n"
            "    \"a\": false,\n"
            "    \"b\": true\n"
            "  },\n"
            "  \"migrated\": true,\n"
            "  \"accounts\": {\n"
            "    \"adam\": [],\n"
            "    \"nobody\": null,\n"
            "    \"zoe\": [\n"
            "      \"main\",\n"
            "      \"alt\"\n"
            "    ]\n"
            "  },\n"
            "  \"optional\": {\n"
            "    \"music\": true\n"
            "  }\n"
            "}\n");
}

TEST_F(PrefsTest, UpdateStoresANewEnvironmentNormalised) {
  ASSERT_THAT(update([](Prefs& p) { p.Environment = "staging"; }), Succeeded());
  EXPECT_EQ(Load().Environment, config::Staging);
  // Normalising happens on the way out as well: the capitalised name replaces the valid staging
  // stored just before with production, so the file never holds a name the reader would reject.
  ASSERT_THAT(update([](Prefs& p) { p.Environment = "Staging"; }), Succeeded());
  EXPECT_THAT(readFile(), ::testing::HasSubstr("\"environment\": \"production\""));
}

TEST_F(PrefsTest, ConcurrentPackSwitchesLoseNothing) {
  // Each thread switches on 12 packs with names of its own, so 8 * 12 = 96 must be there at the
  // end. Every switch is a read, a change and a write of the same file; if two of them overlapped,
  // the later write would erase the other's pack and the count would fall short.
  constexpr int threads = 8, packsEach = 12;
  std::vector<std::jthread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < packsEach; ++i) {
        EXPECT_THAT(SetPackEnabled("pack-" + std::to_string(t) + "-" + std::to_string(i), true), Succeeded());
      }
    });
  }
  // Destroying a jthread joins it, so all writers have finished before the file is read.
  workers.clear();
  Prefs p = Load();
  EXPECT_EQ(p.Optional.size(), static_cast<size_t>(threads * packsEach));
  EXPECT_THAT(folderEntries(), ::testing::ElementsAre("launcher.json"));
}

TEST_F(PrefsTest, UncreatableConfigFolderIsReported) {
  // A regular file stands where the config folder should be, so creating a folder beneath it fails
  // with "not a directory".
  std::string blocker = configHome.write("blocker", "");
  env.set("XDG_CONFIG_HOME", blocker);
  Error err = SetMultiClient(true);
  EXPECT_TRUE(isKind(err, ErrorKind::NotDir)) << err.text();
}

TEST_F(PrefsTest, FailedReplaceReportsTheErrorAndLeavesNoTemporaryFile) {
  fs::create_directories(file());  // a folder where the file belongs: rename and direct write fail
  Error err = SetMultiClient(true);
  EXPECT_TRUE(isKind(err, ErrorKind::IsDir)) << err.text();
  // The one entry is the blocking folder itself; a temporary file left by the failed rename would
  // show up as a second.
  EXPECT_THAT(folderEntries(), ::testing::ElementsAre("launcher.json"));
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(PrefsTest, QueltaDevSpellings) {
  struct Case {
    const char* value;
    bool dev;
  };
  // The accepted spellings are exact: no trimming, no mixed case such as "tRUE", and no other
  // words or numbers. Whatever is not accepted counts as off. The fixture has removed the marker,
  // so the variable alone decides.
  const Case cases[] = {
      {"1", true},      {"t", true},      {"T", true},       {"true", true},   {"TRUE", true},
      {"True", true},   {"0", false},     {"f", false},      {"F", false},     {"false", false},
      {"FALSE", false}, {"False", false}, {"yes", false},    {"tRUE", false},  {"", false},
      {"2", false},     {" 1", false},    {"true ", false},  {"on", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env.set("QUELTA_DEV", c.value);
    EXPECT_EQ(IsDev(), c.dev);
  }
}

TEST_F(PrefsTest, StoredDevNeedsTheDeveloperSwitch) {
  struct Case {
    const char* name;
    const char* stored;
    // An empty optional means the variable is unset, which differs from setting it to an empty
    // text.
    std::optional<std::string> queltaDev;
    bool marker;
    const char* want;
  };
  // The switch and the marker each suffice on their own, and a false switch does not cancel the
  // marker. They matter only for a stored "dev": staging passes without them, and they never turn
  // production into something else.
  const Case cases[] = {
      {"dev, switch on", "dev", "1", false, "dev"},
      {"dev, marker", "dev", std::nullopt, true, "dev"},
      {"dev, false switch does not hide the marker", "dev", "false", true, "dev"},
      {"dev, neither", "dev", std::nullopt, false, "production"},
      {"dev, switch not a boolean", "dev", "yes", false, "production"},
      {"dev, switch off", "dev", "0", false, "production"},
      {"staging, switch on", "staging", "1", false, "staging"},
      {"staging, neither", "staging", std::nullopt, false, "staging"},
      {"production, marker", "production", std::nullopt, true, "production"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(std::string(R"({"environment": ")") + c.stored + "\"}");
    // Each row sets or clears both the variable and the marker, so nothing carries over from the
    // row before.
    if (c.queltaDev) env.set("QUELTA_DEV", *c.queltaDev);
    else env.unset("QUELTA_DEV");
    // Opening the stream is what creates the file; the marker stays empty because only its
    // existence is tested.
    if (c.marker) std::ofstream(marker()) << "";
    else fs::remove(marker());
    EXPECT_EQ(EffectiveEnvironment(), config::Environment(c.want));
  }
}

TEST_F(PrefsTest, MarkerFolderCountsToo) {
  // The fixture's destructor can clear this too, since fs::remove also deletes an empty folder.
  fs::create_directory(marker());
  EXPECT_TRUE(IsDev());
}

}  // namespace
}  // namespace quelta::prefs
