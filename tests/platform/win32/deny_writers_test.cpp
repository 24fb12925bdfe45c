/*
 * Checks the hold that openDenyingWriters() puts on a file: while its descriptor is open, others
 * may read the file but not write, rename, replace or delete it, and closing it lifts this.
 * openFor() plays the other program, and sameFile() is checked against the held descriptor. The
 * second test turns the order round, with a writer there first.
 */
#include <windows.h>
#include <io.h>

#include <fstream>

#include <gmock/gmock.h>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "support/matchers.hpp"
#include "win32_test_support.hpp"

namespace quelta::platform {
namespace {

using quelta::testing::ErrorHas;
using testing::TempFolder;
using win32::widen;

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// An open of path as another program would make it; INVALID_HANDLE_VALUE when refused.
HANDLE openFor(const std::string& path, DWORD access) {
  // Shares everything, so a refusal can only come from how the file is already held, not from this
  // open.
  return ::CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(DenyWriters, HeldFileRefusesWritersAndRenamesButNotReaders) {
  TempFolder dir;
  std::string exe = dir.file("client.exe");
  std::string replacement = dir.file("client.new");
  writeFile(exe, "MZ client");
  writeFile(replacement, "MZ other");

  auto held = openDenyingWriters(exe);
  ASSERT_TRUE(held.has_value()) << held.error().text();
  char head[2] = {};
  EXPECT_EQ(::_read(held->get(), head, 2), 2) << "the descriptor reads the file";
  EXPECT_EQ(std::string(head, 2), "MZ");

  HANDLE writer = openFor(exe, GENERIC_WRITE);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::MoveFileExW(widen(replacement).c_str(), widen(exe).c_str(), MOVEFILE_REPLACE_EXISTING))
      << "a rename over the held file";
  EXPECT_FALSE(::MoveFileExW(widen(exe).c_str(), widen(dir.file("moved.exe")).c_str(), 0)) << "a rename of it";
  EXPECT_FALSE(::DeleteFileW(widen(exe).c_str()));
  // Sharing only reading, this open succeeds only if the held handle has no write access itself.
  HANDLE reader = ::CreateFileW(widen(exe).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "another reader";
  // Must be closed before the writer is tried again below: this handle does not share writing and
  // would cause a refusal of its own.
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
  EXPECT_TRUE(sameFile(held->get(), exe));
  EXPECT_FALSE(sameFile(held->get(), replacement));
  // A path that does not exist counts as a different file, not as an error.
  EXPECT_FALSE(sameFile(held->get(), dir.file("missing.exe")));
  EXPECT_EQ(testing::readAll(exe), "MZ client");

  // close() returns an error that is false on success. The same opens and renames as above are
  // then expected to work.
  ASSERT_FALSE(held->close());
  writer = openFor(exe, GENERIC_WRITE);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "writers may open it once it is let go";
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_TRUE(::MoveFileExW(widen(replacement).c_str(), widen(exe).c_str(), MOVEFILE_REPLACE_EXISTING));
}

TEST(DenyWriters, FileOpenForWritingOrMissingIsRefused) {
  TempFolder dir;
  std::string exe = dir.file("client.exe");
  writeFile(exe, "MZ client");
  // This writer shares all access, so the refusal that follows comes from openDenyingWriters() not
  // tolerating a writer.
  HANDLE writer = openFor(exe, GENERIC_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  auto busy = openDenyingWriters(exe);
  ::CloseHandle(writer);
  ASSERT_FALSE(busy.has_value());
  // The sharing conflict is reported in the words POSIX systems use for ETXTBSY.
  EXPECT_THAT(busy.error(), ErrorHas(": text file busy"));

  auto missing = openDenyingWriters(dir.file("missing.exe"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().text();
}

}  // namespace
}  // namespace quelta::platform
