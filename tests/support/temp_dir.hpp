// A temporary folder for a test, removed with everything in it at the end.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include "core/files.hpp"
#include "core/os.hpp"
#endif

namespace quelta::testing {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // Windows has no mkdtemp; its temporary folder is the user's own.
    std::random_device random;
    std::error_code ec;
    do {
      path_ = (std::filesystem::temp_directory_path() / ("quelta-test-" + std::to_string(random()))).generic_string();
    } while (!std::filesystem::create_directory(path_, ec) && !ec);
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "quelta-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
#endif
  }
  ~TempDir() {
#ifdef _WIN32
    removeTree(path_);
#else
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes content to rel (parents created) and returns the full path.
  std::string write(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = file(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  std::string read(const std::string& rel) const {
    std::ifstream in(file(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool exists(const std::string& rel) const { return std::filesystem::exists(file(rel)); }

  // The names directly inside the folder rel ("" for this one); none when it is missing.
  std::set<std::string> names(const std::string& rel = "") const {
    std::set<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(rel.empty() ? path_ : file(rel), ec), end; !ec && it != end;
         it.increment(ec)) {
      found.insert(it->path().filename().string());
    }
    return found;
  }

 private:
#ifdef _WIN32
  // std::filesystem stops at Windows' plain path limit; core's calls go past it. A link is
  // removed, never followed.
  static void removeTree(const std::string& path) {
    auto info = files::lstat(path);
    if (info && info->isDir) {
      std::vector<std::string> names;
      files::os::listDir(path, names);
      for (const auto& name : names) removeTree(path + "/" + name);
    }
    ignoreError(files::remove(path), "what cannot be removed stays in the temporary folder");
  }
#endif

  std::string path_;
};

// The permission bits and the size of a file; 0 when it is not there.
inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
inline off_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace quelta::testing
