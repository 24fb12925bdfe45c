// A FUSE file system for power-cut tests. It serves a backing folder and passes every call
// through, but remembers what a disk would not yet hold: per file, the content at its last
// fsync (copied before the first change after it) and the writes since; per folder, its
// entries at its last fsync. cut() unmounts and puts back what a power cut leaves: files fall
// back to their synced content (or that plus a prefix of the later writes), folders to their
// synced entries; then it mounts again, and everything on it counts as durable.
//
// Only fsync and fsyncdir make things durable: on this kernel a syncfs() or sync() on a FUSE
// mount never reaches the server (the SYNCFS request is sent to virtiofs-like servers only),
// so nothing the launcher syncs that way is taken as durable.
//
//   LossyFs fs(state.path(), mountpoint);
//   fs.cutAfter(120, [&] { child->signal(SIGKILL); });
//   ... run a program on the mount; at the 121st call the hook runs and every call fails ...
//   fs.cut();  // the program is dead: forget, then serve again
//
// Calls are served on one thread, in order, so a count names one moment of a run. Mounting
// needs /dev/fuse and root; ok() tells whether the mount is up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quelta::testing {

// What a cut keeps of the writes made to a file since its last fsync.
enum class Unsynced {
  Lost,       // none: the file holds its synced content
  FirstHalf,  // the first half of them, in the order they were made (a torn write-back)
};

class LossyFs {
 public:
  // Serves stateDir/live (created) on mountpoint; stateDir also holds the copies of synced
  // content and what is removed while it may come back.
  LossyFs(const std::string& stateDir, const std::string& mountpoint);
  ~LossyFs();
  LossyFs(const LossyFs&) = delete;
  LossyFs& operator=(const LossyFs&) = delete;

  bool ok() const;
  // The backing folder: what the mount shows, read without going through it.
  const std::string& live() const;
  const std::string& mountpoint() const;

  // Everything on the file system is durable from now on (as after a sync that arrives).
  void syncAll();
  // Calls served since the last mount.
  int64_t calls() const;
  // After this many calls, the next one runs atLimit (which should stop the program under
  // test, such as by SIGKILL) and it and every later call fail with EIO until cut(). A
  // negative limit serves without end.
  void cutAfter(int64_t limit, std::function<void()> atLimit);
  // Unmounts, forgets what is not durable, and mounts again with a fresh count and no limit.
  // Nothing may use the mount meanwhile.
  void cut(Unsynced keep = Unsynced::Lost);
  // How often each kind of call arrived since the last mount ("fsync", "fsyncdir", "write",
  // "rename", ...), for tests that check what the kernel forwards.
  std::map<std::string, int64_t> callKinds() const;

  struct State;

 private:
  void mount();
  void unmount();
  std::unique_ptr<State> state_;
};

}  // namespace quelta::testing
