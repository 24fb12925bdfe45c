/*
 * Stores files under their SHA-256 digest, derives chunk index files from stored content and runs
 * the external bsdiff tool. Storing and plain hashing both pull the file through a hashing reader,
 * so the digest comes from the same single pass that copies or discards the bytes. The functions
 * share no state of their own and hand failures back as error values.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chunk/chunk.hpp"
#include "core/files.hpp"
#include "core/io.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "publish/steps.hpp"

extern char** environ;

namespace quelta::publish::detail {

namespace {

class NullWriter : public Writer {
 public:
  Error write(std::span<const char>) override { return {}; }
};

}  // namespace

Result<Stored> storeFile(const std::string& full, const std::string& storeDir) {
  auto in = files::FileReader::open(full);
  if (!in) return Unexpected(in.error());
  auto tmp = files::TempFile::create(storeDir, ".store-*.tmp", 0644);
  if (!tmp) return Unexpected(tmp.error());
  Sha256 hash;
  HashingReader hashing(*in, hash);
  // The digest, and so the final name, is known only once the copy ends; hence the temporary file.
  // It covers exactly the bytes written, even if the source changes meanwhile.
  auto n = copy(*tmp, hashing);
  if (!n) return Unexpected(wrapf(n.error(), "copy {}", full));
  Stored stored{hash.hexDigest(), *n};
  std::string target = files::join(storeDir, stored.sha256);
  // The same content under another path is stored once.
  if (files::exists(target)) {
    tmp->discard();
    return stored;
  }
  if (auto err = tmp->commit(target)) return Unexpected(err);
  return stored;
}

Result<std::string> hashFile(const std::string& full) {
  auto in = files::FileReader::open(full);
  if (!in) return Unexpected(in.error());
  Sha256 hash;
  HashingReader hashing(*in, hash);
  NullWriter sink;
  if (auto n = copy(sink, hashing); !n) return Unexpected(wrapf(n.error(), "read {}", full));
  return hash.hexDigest();
}

Result<Written> writeChunkIndex(const std::string& file, const std::string& sha256, const std::string& dir,
                                const Context& ctx) {
  std::string blocks;
  auto index = chunk::indexFile(ctx, file, {}, &blocks);
  if (!index) return Unexpected(index.error());
  std::string doc = chunk::writeIndex(*index);
  // The file name carries the digest of the indexed content, while the sha256 and size returned
  // are those of the index document itself.
  Written w{files::join(dir, sha256 + ".idx"), sha256Hex(doc), static_cast<int64_t>(doc.size())};
  if (auto err = files::writeAtomic(w.file, doc, ".idx-*.tmp", files::Sync::Later)) return Unexpected(err);
  if (auto err = files::writeAtomic(files::join(dir, sha256 + ".blk"), blocks, ".blk-*.tmp", files::Sync::Later))
    return Unexpected(err);
  return w;
}

Error runBsdiff(const std::string& tool, const std::string& oldFile, const std::string& newFile,
                const std::string& patch) {
  int pipeFds[2];
  // Close-on-exec keeps both ends out of children spawned by other threads, which could otherwise
  // hold the pipe open. The dup2 onto descriptor 2 does not carry the flag, so the tool keeps its
  // stderr.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error::system(errno, "pipe", tool);
  files::Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  std::vector<std::string> args{tool, oldFile, newFile, patch};
  std::vector<char*> argv;
  // These pointers lead into args, which must stay unchanged until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error::system(rc, "run", tool);
  // While the parent holds a write end, the loop below would never see end of file.
  writeEnd = files::Fd();

  std::string messages;
  char buf[4096];
  for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    // Past the cap, output is still read but dropped, so the tool cannot block on a full pipe.
    // With 4095 bytes held, one more read can bring the total to 8191.
    if (messages.size() < 4096) messages.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return Error::system(errno, "wait for", tool);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string why = WIFEXITED(status) ? fmt::format("exited with status {}", WEXITSTATUS(status))
                                      : fmt::format("killed by signal {}", WTERMSIG(status));
  std::string said(trimSpace(messages));
  return errorf("{} {} {}: {}{}", tool, oldFile, newFile, why, said.empty() ? "" : " (" + said + ")");
}

}  // namespace quelta::publish::detail
