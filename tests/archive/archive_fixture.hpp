// Archives made at test time: real tar and zstd runs, libarchive's writer for entries the
// tools will not make, and libzstd for frames with chosen parameters.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/extract.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace quelta::archive::testing {

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string randomBytes(size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hands out at most `step` bytes per read, as a slow network body does.
class TrickleReader : public Reader {
 public:
  TrickleReader(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
  Result<size_t> read(std::span<char> buf) override {
    size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  size_t consumed() const { return pos_; }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
};

// Every path under dir, relative to it, without following links.
inline std::set<std::string> listTree(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    out.insert(std::filesystem::relative(it->path(), dir).string());
  }
  return out;
}

inline bool hasUnpackTemp(const std::string& dir) {
  for (const auto& path : listTree(dir)) {
    if (files::baseName(path).starts_with(".unpack-")) return true;
  }
  return false;
}

// zstd of data with an unknown content size (so the header keeps the window asked for).
inline std::string compressWithWindowLog(const std::string& data, int windowLog) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(data.size()) + 1024, '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  // A first call that does not end the frame leaves the content size unknown.
  size_t rc = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_continue);
  while (!ZSTD_isError(rc) && (rc = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end)) > 0) {
  }
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(rc)) throw std::runtime_error(ZSTD_getErrorName(rc));
  out.resize(output.pos);
  return out;
}

// The window size a frame header declares, as a power of two (0 when not a plain one).
inline int declaredWindowLog(const std::string& frame) {
  unsigned char descriptor = static_cast<unsigned char>(frame.at(4));
  if (descriptor & 0x20) return 0;  // single segment: no window descriptor
  unsigned char window = static_cast<unsigned char>(frame.at(5));
  return (window & 7) == 0 ? 10 + (window >> 3) : 0;
}

// A tar written entry by entry with libarchive (pax format).
class TarWriter {
 public:
  explicit TarWriter(const std::string& path) : a_(archive_write_new()) {
    archive_write_set_format_pax_restricted(a_);
    // Names go into the header as the bytes given (UTF-8), whatever this process's locale.
    archive_write_set_format_option(a_, "pax", "hdrcharset", "BINARY");
    if (archive_write_open_filename(a_, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("open " + path);
  }
  ~TarWriter() { archive_write_free(a_); }

  void file(const std::string& name, const std::string& data) {
    add(name, AE_IFREG, [&](archive_entry* e) { archive_entry_set_size(e, static_cast<la_int64_t>(data.size())); },
        data);
  }
  void symlink(const std::string& name, const std::string& target) {
    add(name, AE_IFLNK, [&](archive_entry* e) { archive_entry_set_symlink(e, target.c_str()); });
  }
  void hardlink(const std::string& name, const std::string& target) {
    add(name, AE_IFREG, [&](archive_entry* e) { archive_entry_set_hardlink(e, target.c_str()); });
  }
  void directory(const std::string& name) { add(name, AE_IFDIR, [](archive_entry*) {}); }
  void device(const std::string& name, mode_t type) {
    add(name, type, [](archive_entry* e) {
      archive_entry_set_rdevmajor(e, 1);
      archive_entry_set_rdevminor(e, 3);
    });
  }
  void fifo(const std::string& name) { add(name, AE_IFIFO, [](archive_entry*) {}); }
  void close() { archive_write_close(a_); }

 private:
  template <class Fill>
  void add(const std::string& name, mode_t type, Fill fill, const std::string& data = {}) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, 0644);
    fill(e);
    if (archive_write_header(a_, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a_));
    if (!data.empty()) archive_write_data(a_, data.data(), data.size());
    archive_entry_free(e);
  }
  struct archive* a_;
};

// A scratch area: source trees under src/, archives under out/, the game folder in game/.
class ArchiveTest : public ::testing::Test {
 protected:
  std::string src(const std::string& rel = "") const { return files::join(dir_.file("src"), rel); }
  std::string out(const std::string& rel) const { return files::join(dir_.file("out"), rel); }
  std::string game(const std::string& rel = "") const { return files::join(dir_.file("game"), rel); }
  const std::string& root() const { return dir_.path(); }

  void SetUp() override {
    std::filesystem::create_directories(src());
    std::filesystem::create_directories(dir_.file("out"));
  }

  // tar (run in src/) of the names, then zstd; returns the .tar.zst path.
  std::string tarZst(const std::string& names, const std::string& tarFlags = "") const {
    std::string tar = out("a.tar");
    run("tar -C " + src() + " " + tarFlags + " -cf " + tar + " " + names);
    return zstd(tar);
  }
  std::string zstd(const std::string& path, const std::string& flags = "") const {
    run("zstd -q -f " + flags + " " + path + " -o " + path + ".zst");
    return path + ".zst";
  }

  Error extractFile(const std::string& path, std::vector<std::string>* names = nullptr,
                    const Context& ctx = background()) const {
    auto reader = files::FileReader::open(path);
    if (!reader) return reader.error();
    OnFile onFile;
    if (names != nullptr) onFile = [names](const std::string& rel) { names->push_back(rel); };
    return Extract(ctx, *reader, game(), onFile);
  }

  quelta::testing::TempDir dir_;
};

}  // namespace quelta::archive::testing
