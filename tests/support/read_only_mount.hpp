// A folder made read-only in place for the life of the object, its content still readable: a
// bind mount of the folder onto itself, remounted read-only. As root a mode alone would not
// stop a write. Mounting needs root; ok() is false where it is not allowed.
#pragma once

#include <sys/mount.h>

#include <string>

namespace quelta::testing {

class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(std::string dir) : dir_(std::move(dir)) {
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    mounted_ = true;
    ok_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool mounted_ = false, ok_ = false;
};

}  // namespace quelta::testing
