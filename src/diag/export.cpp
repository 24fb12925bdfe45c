// Putting the diagnostics archive together: read, redact, pack within the size, write.
#include <archive.h>
#include <archive_entry.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "core/files.hpp"
#include "core/text.hpp"
#include "diag/diag.hpp"
#include "diag/system.hpp"
#include "http/library.hpp"
#include "logging/logging.hpp"
#include "platform/platform.hpp"

namespace quelta::diag {

namespace {

constexpr int64_t maxCrashReport = 1 << 20;
// Room kept for diagnostics.json, the crash reports and the archive's own headers when the
// logs are cut to fit.
constexpr int64_t reservedRoom = 256 << 10;
constexpr int attemptsToFit = 6;
constexpr int updateLines = 40;

struct Entry {
  std::string name;
  std::string text;
};

// A redacted copy of each file's text; the current log's end is what matters most, so a file
// read in part keeps its end.
struct Inputs {
  std::vector<Entry> logs;
  std::vector<Entry> crashReports;
  std::vector<std::string> unreadable;
};

Inputs readInputs(const Files& files, const logging::Redactions& redactions) {
  Inputs in;
  auto read = [&](const std::string& path, std::string_view folder, int64_t max, std::vector<Entry>& into) {
    auto text = files::readFile(path, max);
    if (!text) {
      in.unreadable.push_back(logging::redactWith(text.error().text(), redactions));
      return;
    }
    into.push_back({std::string(folder) + "/" + files::baseName(path), logging::redactWith(*text, redactions)});
  };
  for (const auto& path : files.logs) read(path, "logs", logging::logRotation.maxBytes, in.logs);
  for (const auto& path : files.crashReports) read(path, "crash-reports", maxCrashReport, in.crashReports);
  return in;
}

// The end of text within max bytes, starting at a line.
std::string lastBytes(const std::string& text, int64_t max) {
  if (static_cast<int64_t>(text.size()) <= max) return text;
  size_t from = text.size() - static_cast<size_t>(std::max<int64_t>(max, 0));
  size_t line = text.find('\n', from);
  return line == std::string::npos ? "" : text.substr(line + 1);
}

class ArchiveWriter {
 public:
  ArchiveWriter() : a_(archive_write_new(), archive_write_free) {
    archive_write_set_format_pax_restricted(a_.get());
    archive_write_add_filter_zstd(a_.get());
    // No padding after the compressed stream, which zstd would read as a broken frame.
    archive_write_set_bytes_in_last_block(a_.get(), 1);
    archive_write_open(a_.get(), this, nullptr, &ArchiveWriter::append, nullptr);
  }
  Error add(const std::string& name, const std::string& content, time_t when) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0600);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_mtime(entry.get(), when, 0);
    if (archive_write_header(a_.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(a_.get(), content.data(), content.size()) != static_cast<la_ssize_t>(content.size()))
      return errorf("pack {}: {}", name, archive_error_string(a_.get()));
    return {};
  }
  Result<std::string> finish() {
    if (archive_write_close(a_.get()) != ARCHIVE_OK) return Unexpected(errorf("pack: {}", archive_error_string(a_.get())));
    return std::move(bytes_);
  }

 private:
  static la_ssize_t append(archive*, void* self, const void* data, size_t size) {
    static_cast<ArchiveWriter*>(self)->bytes_.append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  }
  std::unique_ptr<archive, decltype(&archive_write_free)> a_;
  std::string bytes_;
};

// The archive with the logs cut to logBudget bytes together, the first log first.
Result<std::string> pack(const std::string& facts, const Inputs& in, int64_t logBudget, std::vector<std::string>& names) {
  ArchiveWriter writer;
  time_t now = ::time(nullptr);
  names.clear();
  auto add = [&](const std::string& name, const std::string& content) {
    names.push_back(name);
    return writer.add(name, content, now);
  };
  if (Error err = add("diagnostics.json", facts)) return Unexpected(err);
  for (const auto& log : in.logs) {
    std::string kept = lastBytes(log.text, logBudget);
    logBudget -= static_cast<int64_t>(kept.size());
    if (Error err = add(log.name, kept)) return Unexpected(err);
  }
  for (const auto& report : in.crashReports)
    if (Error err = add(report.name, report.text)) return Unexpected(err);
  return writer.finish();
}

// The lines of the last update run in the newest log that has one: from its last
// "update: start" on, at most updateLines of them.
json::Value lastUpdate(const Inputs& in) {
  json::Value lines = json::Value::array();
  for (const auto& log : in.logs) {
    size_t start = log.text.rfind(" update: start");
    if (start == std::string::npos) continue;
    start = log.text.rfind('\n', start);
    start = start == std::string::npos ? 0 : start + 1;
    for (size_t at = start; at < log.text.size() && lines.size() < updateLines;) {
      size_t end = log.text.find('\n', at);
      if (end == std::string::npos) end = log.text.size();
      std::string_view line(log.text.data() + at, end - at);
      if (line.find(" update: ") != std::string_view::npos) lines.push_back(std::string(line));
      at = end + 1;
    }
    break;
  }
  return lines;
}

int64_t totalSize(const std::vector<Entry>& entries) {
  int64_t sum = 0;
  for (const auto& e : entries) sum += static_cast<int64_t>(e.text.size());
  return sum;
}

}  // namespace

json::Value redactJson(const json::Value& value, const logging::Redactions& redactions) {
  static constexpr std::string_view secretWords[] = {"password", "token", "secret", "ticket", "hwid", "macid"};
  if (value.is_string()) return logging::redactWith(value.get<std::string>(), redactions);
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : value) out.push_back(redactJson(item, redactions));
    return out;
  }
  if (!value.is_object()) return value;
  json::Value out = json::Value::object();
  for (const auto& [key, item] : value.items()) {
    std::string lower = toLower(key);
    bool secret = std::any_of(std::begin(secretWords), std::end(secretWords),
                              [&](std::string_view word) { return lower.find(word) != std::string::npos; });
    out[logging::redactWith(key, redactions)] = secret ? json::Value(std::string(logging::redactedMark))
                                                       : redactJson(item, redactions);
  }
  return out;
}

namespace {

// What Wine prints about its version; its output goes to a scratch file in the private state
// folder, where no one else can plant a file under that name.
std::string askWine(const std::string& wine) {
  std::string folder = logging::stateFolder();
  if (folder.empty()) return "";
  std::string scratch = files::join(folder, fmt::format(".wine-version-{}.tmp", ::getpid()));
  std::string version = wineVersion(wine, scratch);
  ignoreError(files::remove(scratch), "a scratch file of the launcher's own");
  return version;
}

json::Value describe(const Facts& facts, const Inputs& in, const logging::Redactions& redactions) {
  auto free = files::freeSpace(nearestFolder(facts.gameDir));
  std::string wine = askWine(facts.wine);
  json::Value out = {
      {"launcher",
       {{"program", facts.program}, {"version", facts.launcherVersion}, {"channel", facts.channel}, {"buildId", facts.buildId}}},
      {"environment", facts.environment},
      {"game",
       {{"folder", facts.gameDir},
        {"version", facts.gameVersion},
        {"freeBytes", free ? json::Value(*free) : json::Value()},
        {"fileSystem", fileSystemOf(facts.gameDir)}}},
      {"system",
       {{"distribution", distribution()},
        {"kernel", kernel()},
        {"qt", facts.toolkit},
        {"libcurl", http::LibraryVersion()},
        {"wine", wine}}},
      {"lastUpdate", lastUpdate(in)},
      {"preferences", facts.preferences},
      {"unreadable", in.unreadable},
  };
  return redactJson(out, redactions);
}

}  // namespace

Result<Exported> exportDiagnostics(const Facts& facts, const Files& files, const std::string& out,
                                   const logging::Redactions& redactions) {
  Inputs in = readInputs(files, redactions);
  std::string factsText = json::dump(describe(facts, in, redactions)) + "\n";
  Exported done{.path = out};
  int64_t budget = totalSize(in.logs);
  Result<std::string> bytes;
  for (int attempt = 0; attempt < attemptsToFit; ++attempt) {
    bytes = pack(factsText, in, budget, done.entries);
    if (!bytes) return Unexpected(bytes.error());
    if (static_cast<int64_t>(bytes->size()) <= maxArchive) break;
    done.logsCut = true;
    // Shrink the logs in proportion to how far over the archive is, with room to spare.
    double over = static_cast<double>(bytes->size()) / static_cast<double>(maxArchive - reservedRoom);
    budget = static_cast<int64_t>(static_cast<double>(budget) / over * 0.9);
  }
  if (static_cast<int64_t>(bytes->size()) > maxArchive) return Unexpected(errorf("diagnostics: {} bytes do not fit", bytes->size()));
  if (Error err = files::writeAtomic(out, *bytes, files::baseName(out) + ".*.tmp", files::Sync::Now, 0600))
    return Unexpected(err);
  done.bytes = static_cast<int64_t>(bytes->size());
  return done;
}

}  // namespace quelta::diag
