// The pictures are drawn by the build, the same bytes every time, and none lives in the
// repository.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::gui {
namespace {

namespace fs = std::filesystem;

// The tool runs twice into separate folders, and every file of the first folder is then compared
// byte for byte with its namesake in the second.
TEST(ArtworkGenerator, TwoRunsGiveIdenticalBytes) {
  quelta::testing::TempDir first, second;
  for (const auto* dir : {&first, &second}) {
    auto done = quelta::testing::Subprocess::run({QUELTA_ARTWORK_TOOL, dir->path()},
                                                 {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(done.exitCode, 0) << done.err;
  }
  // The count keeps the loop from passing on an empty folder, where no comparison would run at
  // all: 7 pictures plus 5 larger copies make 12.
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(first.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(first.read(name), second.read(name)) << name;
    EXPECT_FALSE(first.read(name).empty()) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 12) << "7 pictures, 5 of them also at three times the size";
}

TEST(ArtworkGenerator, RepositoryHoldsNoImageFile) {
  const std::vector<std::string> imageTypes{".png", ".jpg",  ".jpeg", ".gif", ".bmp",
                                            ".ico", ".webp", ".svg",  ".xpm"};
  std::vector<std::string> found;
  fs::path root = QUELTA_SOURCE_DIR;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().filename().string();
    // Without disable_recursion_pending the iterator would still descend into the folder, as
    // continue alone skips just the entry itself. The prefix covers names such as build-debug, at
    // any depth.
    if (it->is_directory() && (name == ".git" || name.starts_with("build"))) {
      it.disable_recursion_pending();
      continue;
    }
    std::string ext = it->path().extension().string();
    // Lower case makes Logo.PNG count as .png. The cast to unsigned char is needed because
    // std::tolower is undefined for negative char values.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(imageTypes.begin(), imageTypes.end(), ext) != imageTypes.end())
      found.push_back(fs::relative(it->path(), root).string());
  }
  EXPECT_THAT(found, ::testing::IsEmpty());
}

}  // namespace
}  // namespace quelta::gui
