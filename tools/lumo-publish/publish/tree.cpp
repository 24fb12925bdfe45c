/*
 * Puts a finished tree in the output's place by renaming, with an atomic exchange where the system
 * supports it and two plain renames otherwise.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "core/files.hpp"
#include "publish/steps.hpp"

namespace quelta::publish::detail {

namespace {

// Errors are ignored, since the new tree is already in place by then.
void removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

Error replaceTree(const std::string& staging, const std::string& out) {
  if (!files::exists(out)) {
    if (::rename(staging.c_str(), out.c_str()) != 0) return Error::system(errno, "rename", out);
    return {};
  }
  // Swapping the two folders in one step means a server never sees the output missing.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange the staging path holds the old tree.
    removeTree(staging);
    return {};
  }
  // These two codes mean that the kernel or file system cannot exchange; other errors are final.
  if (errno != EINVAL && errno != ENOSYS) return Error::system(errno, "rename", out);
  std::string old = staging + ".old";
  if (::rename(out.c_str(), old.c_str()) != 0) return Error::system(errno, "rename", out);
  if (::rename(staging.c_str(), out.c_str()) != 0) {
    // Saved because the rename back may overwrite errno.
    int saved = errno;
    ::rename(old.c_str(), out.c_str());
    return Error::system(saved, "rename", out);
  }
  removeTree(old);
  return {};
}

}  // namespace quelta::publish::detail
