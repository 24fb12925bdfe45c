#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <random>

#include <gmock/gmock.h>

#include "core/json.hpp"
#include "diag/diag.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::diag {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Every entry of a .tar.zst by name, read with libarchive as a player's tar would.
std::map<std::string, std::string> unpack(const std::string& path) {
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  archive_read_support_filter_zstd(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string& content = out[archive_entry_pathname(entry)];
    char buffer[1 << 16];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
  }
  archive_read_free(a);
  return out;
}

class ExportTest : public ::testing::Test {
 protected:
  ExportTest() { env.set("XDG_STATE_HOME", dir.file("state")).set("HOME", dir.file("home/ann-sentinel")); }

  Facts facts() const {
    return {.program = "lumo-test",
            .launcherVersion = "v0.4.37",
            .channel = "linux-amd64",
            .buildId = "abcd",
            .environment = "staging",
            .gameDir = dir.file("home/ann-sentinel/Games/LQ"),
            .gameVersion = "12",
            .toolkit = "Qt 6.4.2",
            .wine = "",
            .preferences = json::parse(R"({"environment": "staging", "savedPassword": "pw-sentinel",
                                           "accounts": [{"name": "ann", "token": "tok-sentinel"}],
                                           "proxy": "http://ann:proxy-sentinel@proxy.example:3128"})")
                               .value()};
  }
  logging::Redactions redactions() const {
    return {.secrets = {"pw-sentinel", "tok-sentinel", "HWID-SENTINEL"}, .home = dir.file("home/ann-sentinel")};
  }

  TempDir dir;
  ScopedEnv env;
};

TEST_F(ExportTest, HoldsTheLogsReportsAndFactsWithNoSecretLeft) {
  std::string log = dir.write("state/LumoQuelta/launcher.log",
                              "2027/01/04 10:00:00.000000 update: start (full=false)\n"
                              "2027/01/04 10:00:01.000000 play: login FAILED pw-sentinel tok-sentinel HWID-SENTINEL\n"
                              "2027/01/04 10:00:02.000000 config: manifest=\"https://ann:url-sentinel@cdn.example/m\"\n"
                              "2027/01/04 10:00:03.000000 update: done, game files up to date\n");
  std::string older = dir.write("state/LumoQuelta/launcher.log.1", "2027/01/03 09:00:00.000000 update: start\n");
  std::string report = dir.write("state/LumoQuelta/crash-reports/crash-20270104-100000-lumo-test-1.txt",
                                 "Lumo Quelta launcher crashed:\nsignal SIGSEGV\n\n#0 " + dir.file("home/ann-sentinel") + "/x\n");
  std::string out = dir.file("out.tar.zst");
  auto done = exportDiagnostics(facts(), {.logs = {log, older}, .crashReports = {report}}, out, redactions());
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_THAT(done->entries, ElementsAre("diagnostics.json", "logs/launcher.log", "logs/launcher.log.1",
                                         "crash-reports/crash-20270104-100000-lumo-test-1.txt"));
  EXPECT_FALSE(done->logsCut);
  auto entries = unpack(out);
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& [name, content] : entries) EXPECT_THAT(content, Not(HasSubstr("sentinel"))) << name << ":\n" << content;

  auto facts = json::parse(entries["diagnostics.json"]).value();
  EXPECT_EQ(facts["launcher"]["version"], "v0.4.37");
  EXPECT_EQ(facts["launcher"]["channel"], "linux-amd64");
  EXPECT_EQ(facts["environment"], "staging");
  EXPECT_EQ(facts["game"]["folder"], "~/Games/LQ");
  EXPECT_EQ(facts["game"]["version"], "12");
  EXPECT_TRUE(facts["game"]["freeBytes"].is_number());
  EXPECT_FALSE(facts["game"]["fileSystem"].get<std::string>().empty());
  EXPECT_THAT(facts["system"]["libcurl"].get<std::string>(), ::testing::StartsWith("libcurl "));
  EXPECT_THAT(facts["system"]["kernel"].get<std::string>(), ::testing::StartsWith("Linux "));
  EXPECT_EQ(facts["system"]["qt"], "Qt 6.4.2");
  EXPECT_EQ(facts["preferences"]["savedPassword"], "[redacted]");
  EXPECT_EQ(facts["preferences"]["accounts"][0]["token"], "[redacted]");
  EXPECT_EQ(facts["preferences"]["proxy"], "http://[redacted]@proxy.example:3128");
  ASSERT_EQ(facts["lastUpdate"].size(), 2u);
  EXPECT_THAT(facts["lastUpdate"][1].get<std::string>(), HasSubstr("update: done"));
  EXPECT_THAT(entries["logs/launcher.log"], HasSubstr("play: login FAILED [redacted] [redacted] [redacted]\n"));
}

// 30 MiB of logs that compress badly: the archive stays within 5 MiB with the end of the
// current log, which matters most.
TEST_F(ExportTest, LogsThatDoNotFitKeepTheirEnds) {
  std::mt19937_64 random(7);
  std::vector<std::string> logs;
  for (const char* name : {"launcher.log", "launcher.log.1", "launcher.log.2"}) {
    std::string text;
    for (int line = 0; text.size() < (10u << 20) - 200; ++line)
      text += fmt::format("2027/01/04 10:00:00.000000 update: {} {:016x}{:016x}{:016x}\n", line, random(), random(), random());
    text += std::string("2027/01/04 10:00:00.000000 last line of ") + name + "\n";
    logs.push_back(dir.write(std::string("state/LumoQuelta/") + name, text));
  }
  std::string out = dir.file("out.tar.zst");
  auto done = exportDiagnostics(facts(), {.logs = logs, .crashReports = {}}, out, redactions());
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_TRUE(done->logsCut);
  EXPECT_LE(done->bytes, maxArchive);
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(out)), done->bytes);
  auto entries = unpack(out);
  EXPECT_THAT(entries["logs/launcher.log"], ::testing::EndsWith("last line of launcher.log\n"));
  EXPECT_THAT(entries["logs/launcher.log"], ::testing::StartsWith("2027/01/04 "));
  EXPECT_GT(entries["logs/launcher.log"].size(), 1u << 20);
}

TEST_F(ExportTest, AnUnwritableTargetFailsWithItsReasonAndLeavesNothing) {
  dir.write("blocked", "");
  auto done = exportDiagnostics(facts(), {}, dir.file("blocked/out.tar.zst"), redactions());
  ASSERT_FALSE(done.has_value());
  EXPECT_THAT(done.error().text(), HasSubstr("blocked"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("blocked/out.tar.zst")));
}

TEST(FileSystemOf, NamesTheMountHoldingTheNearestFolderThatExists) {
  EXPECT_EQ(fileSystemOf("/proc/self"), "proc");
  EXPECT_EQ(fileSystemOf("/proc/not/made/yet"), "proc");
  EXPECT_FALSE(fileSystemOf("/").empty());
}

}  // namespace
}  // namespace quelta::diag
