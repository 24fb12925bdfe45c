// A tmpfs mounted on a folder for the life of the object: a second file system for tests of
// moves across file systems. Mounting needs root; ok() is false where it is not allowed.
#pragma once

#include <sys/mount.h>

#include <string>

namespace quelta::testing {

class TmpfsMount {
 public:
  TmpfsMount(std::string dir, const std::string& size) : dir_(std::move(dir)) {
    std::string options = "size=" + size + ",mode=0755";
    ok_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace quelta::testing
