// The links reach the desktop's opener (xdg-open on PATH, here one that records its
// arguments) only for a left press on an absolute web address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtTest/QTest>

#include "gui_test.hpp"
#include "launcher.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr const char* community = "https://community.example/invite";

// When opens is true, a left press on the website link must hand webBase to the opener; when it is
// false, nothing but the community link may arrive.
struct WebBaseCase {
  const char* name;
  std::string webBase;
  bool opens;
};

class OpenLinks : public ::testing::TestWithParam<WebBaseCase> {
 protected:
  void SetUp() override {
    std::string opener = bin.write(
        "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> " + bin.file("opened") + "\n");
    ::chmod(opener.c_str(), 0755);
    // The temporary folder stands first, so its xdg-open is found before an installed one.
    path.set("PATH", bin.path() + ":/usr/bin:/bin");
  }

  // What the opener received, once it has received count addresses.
  std::vector<std::string> opened(size_t count) {
    // The opener is a process of its own and may write late, so the file is polled. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(testing::waitUntil(
        [&] { return quelta::testing::splitLines(bin.read("opened")).size() >= count; },
        std::chrono::seconds(5)));
    return quelta::testing::splitLines(bin.read("opened"));
  }

  // Members are destroyed in reverse order, so path goes before the folder that PATH names.
  quelta::testing::TempDir bin;
  quelta::testing::ScopedEnv path;
};

TEST_P(OpenLinks, WebsiteOpensOnlyForAWebAddressAndALeftPress) {
  config::Config cfg;
  cfg.WebBase = GetParam().webBase;
  ui u(app::New(nullptr, cfg));
  u.communityURL = community;
  u.buildWindow(windowTitle("production"), Artwork::embedded());
  u.mw->show();
  std::vector<ImageView*> links;
  for (auto* view : u.mw->findChildren<ImageView*>())
    if (view->toolTip() == "Website" || view->toolTip() == "Discord") links.push_back(view);
  // Fatal, because the next lines index both entries. Their order is not relied on.
  ASSERT_EQ(links.size(), 2u);
  ImageView* website = links[0]->toolTip() == "Website" ? links[0] : links[1];
  ImageView* discord = website == links[0] ? links[1] : links[0];

  // A right press that opened the page would add a line the expected list does not have.
  QTest::mouseClick(website, Qt::RightButton);
  QTest::mouseClick(website, Qt::LeftButton);
  // The community link is a web address: once it has arrived, so would have the website's.
  QTest::mouseClick(discord, Qt::LeftButton);
  // Two openers run independently and either may write first, hence the unordered match.
  if (GetParam().opens)
    EXPECT_THAT(opened(2),
                UnorderedElementsAre("1:" + GetParam().webBase, std::string("1:") + community));
  else
    EXPECT_THAT(opened(1), ElementsAre(std::string("1:") + community));
}

INSTANTIATE_TEST_SUITE_P(WebBases, OpenLinks,
                         ::testing::Values(WebBaseCase{"WebAddress",
                                                       "https://www.example/news?a=1&b=2", true},
                                           WebBaseCase{"Empty", "", false},
                                           WebBaseCase{"Script", "javascript:alert(1)", false},
                                           WebBaseCase{"File", "file:///etc/passwd", false},
                                           WebBaseCase{"Option", "--help", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelta::gui
