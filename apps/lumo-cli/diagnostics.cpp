/*
 * Prints where the logs are and the end of the current one, and exports the diagnostics archive.
 * For the log, a FileMark carries the file's identity and the offset printed so far from runLogs
 * into follow, which polls the path and prints what was added. Log text passes through printLines,
 * which escapes control characters before they reach the output.
 */
#include "diagnostics.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "app/diagnostics.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "outcome.hpp"
#include "translate.hpp"

namespace lumo_cli {

namespace {

using namespace quelta;
constexpr auto followEvery = std::chrono::milliseconds(200);
// 262144 bytes, the most that is read to find the last lines, however large the log has grown.
constexpr size_t tailWindow = 256 << 10;

// Where the log file at path stands: its identity and size; size -1 when it is not there.
struct FileMark {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
};

FileMark markOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size};
}

// The bytes of path from offset on.
std::string readFrom(const std::string& path, off_t offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(offset);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The last lines of path, at most count of them.
std::string lastLines(const std::string& path, int count, off_t size) {
  std::string text = readFrom(path, size > static_cast<off_t>(tailWindow) ? size - static_cast<off_t>(tailWindow) : 0);
  size_t start = text.size();
  // Walks back from the end and stops after the count-th newline, not counting one that ends the
  // text. For "a\nb\nc\n" and a count of 2 it passes the newline after b, stops at the one after a
  // and returns "b\nc\n". With too few newlines the whole window is returned, which may begin
  // inside a line.
  for (int seen = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && start != text.size() && ++seen == count) break;
  }
  return text.substr(start);
}

// Log lines as they are, with any control character in them made visible.
void printLines(std::string_view text, std::FILE* out) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    // Escaped line by line, so the newlines that part the lines are not escaped themselves. A last
    // line without a newline gets one here.
    std::fprintf(out, "%s\n", escapeControls(text.substr(at, end - at)).c_str());
    at = end + 1;
  }
}

void follow(const Context& ctx, const std::string& path, FileMark mark, std::FILE* out) {
  while (!sleep(ctx, followEvery)) {
    FileMark now = markOf(path);
    // The name can be gone for a moment during a rotation; the old mark is kept until a file is
    // there again.
    if (now.size < 0) continue;
    // Rotated (another file under the name) or emptied: the new file from its start.
    if (now.inode != mark.inode || now.device != mark.device || now.size < mark.size) mark = {now.device, now.inode, 0};
    if (now.size == mark.size) continue;
    std::string added = readFrom(path, mark.size);
    // Only whole lines; the rest comes with the next look.
    added.resize(added.rfind('\n') == std::string::npos ? 0 : added.rfind('\n') + 1);
    printLines(added, out);
    std::fflush(out);
    // Advances by what was printed, not to now.size: an unfinished line is read again next time,
    // and bytes written after the stat are not printed twice.
    mark.size += static_cast<off_t>(added.size());
  }
}

}  // namespace

int runLogs(const Context& ctx, const LogsOptions& o, std::FILE* out) {
  app::LogPlace place = app::Logs();
  if (place.folder.empty()) return failWith(false, Error::make("no state folder: set HOME or XDG_STATE_HOME"));
  std::fprintf(out, "Logs: %s\n", place.folder.c_str());
  for (const auto& file : place.files)
    std::fprintf(out, "  %s (%s)\n", file.c_str(), humanBytes(markOf(file).size).c_str());
  std::fprintf(out, tr("Crash reports: %s\n"), place.crashFolder.c_str());
  FileMark mark = markOf(place.current);
  if (mark.size > 0) {
    std::fprintf(out, "--- %s ---\n", place.current.c_str());
    std::string tail = lastLines(place.current, o.lines, mark.size);
    printLines(tail, out);
    // Moves the mark back to the start of an unfinished last line, so follow reads that line from
    // its beginning. A tail of "b\nc" takes off 1 byte; one with no newline takes off its whole
    // length, as npos + 1 is 0.
    mark.size -= static_cast<off_t>(tail.size() - std::min(tail.size(), tail.rfind('\n') + 1));
  }
  // Flushed before following, which may wait a long time before it has anything to print.
  std::fflush(out);
  if (o.follow) follow(ctx, place.current, mark, out);
  return exitOk;
}

int runDiagnostics(const app::App& a, const DiagnosticsOptions& o, std::FILE* out) {
  // The same path goes to the export whether given or made up here; the messages use the path the
  // export returns.
  std::string path = o.out.empty() ? app::DiagnosticsFileName() : o.out;
  auto exported = app::ExportDiagnostics(a, {.out = path, .program = "lumo-cli", .toolkit = ""});
  if (!exported) return failWith(o.json, exported.error());
  if (o.json) {
    json::Value entries = json::Value::array();
    for (const auto& e : exported->entries) entries.push_back(e);
    return succeed(true, {{"path", exported->path}, {"bytes", exported->bytes}, {"entries", entries},
                          {"logsCut", exported->logsCut}});
  }
  std::fprintf(out, tr("Diagnostics written to %s (%s, %zu files). Nothing was uploaded.\n"), exported->path.c_str(),
               humanBytes(exported->bytes).c_str(), exported->entries.size());
  if (exported->logsCut) std::fprintf(out, tr("Only the end of the logs fitted in the size limit.\n"));
  return exitOk;
}

}  // namespace lumo_cli
