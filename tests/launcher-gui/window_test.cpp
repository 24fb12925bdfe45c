// The main window as built: its fixed frame and idle texts, the pictures it decodes, the
// frosted cards, PLAY's two colour pairs, the keyboard order and the links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "colours.hpp"
#include "gui_test.hpp"
#include "launcher.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Draws the widget into an image of its own, so the point is counted from the widget's top left
// corner and not the window's.
QColor pixelOf(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

// Each test calls build() itself instead of getting a window from SetUp, so that it can pass other
// artwork. Until then u is null.
class WindowTest : public ::testing::Test {
 protected:
  void build(const Artwork& artwork = Artwork::embedded()) {
    config::Config cfg;
    cfg.WebBase = webBase;
    u = std::make_unique<ui>(app::New(nullptr, cfg));
    u->communityURL = "https://community.example/invite";
    // Links and the settings action are written to one list, so nothing outside the window opens
    // and a test can check both what was asked for and in which order.
    u->open = [this](const std::string& address) { opened.push_back(address); };
    u->openSettings = [this] { opened.push_back("settings"); };
    u->buildWindow(windowTitle("production"), artwork);
    u->mw->show();
    // Focus and drawing are tested later, so the window has to be on the screen before a test goes
    // on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(u->mw));
  }

  std::string webBase = "https://www.example/";
  std::vector<std::string> opened;
  // Declared last and so destroyed first: the callbacks in it use opened through the fixture.
  std::unique_ptr<ui> u;
};

TEST_F(WindowTest, OpensFixedWithItsIdleTexts) {
  build();
  EXPECT_EQ(u->mw->size(), QSize(660, 440));
  // Equal smallest and largest sizes are what keep the window from being resized.
  EXPECT_EQ(u->mw->minimumSize(), u->mw->maximumSize());
  EXPECT_FALSE(u->mw->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(u->mw->windowTitle(), "Lumo Quelta");
  EXPECT_FALSE(u->mw->windowIcon().isNull());
  EXPECT_EQ(u->status->text(), "Starting...");
  EXPECT_EQ(u->news->text(), "Loading news...");
  for (QLabel* empty : {u->detail, u->serverLbl, u->onlineLbl, u->msg})
    EXPECT_EQ(empty->text(), "");
  EXPECT_EQ(u->col->width(), 240);
  EXPECT_EQ(u->playBtn->height(), 38);
  EXPECT_EQ(u->barTrack->height(), 3);
  // The bar starts full, not empty: the fill covers the whole track before any report arrives.
  EXPECT_EQ(u->barFill->geometry(), u->barTrack->rect());
  EXPECT_EQ(u->password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(u->username->placeholderText(), "Username");
  EXPECT_EQ(u->password->placeholderText(), "Password");
}

TEST_F(WindowTest, TitleNamesTheTestServerOnlyForStaging) {
  EXPECT_EQ(windowTitle("staging"), "Lumo Quelta - TEST SERVER (data may be wiped)");
  // The name must match exactly: "Staging" with a capital gets the ordinary title, as does an
  // empty name.
  for (const char* other : {"production", "dev", "Staging", ""})
    EXPECT_EQ(windowTitle(other), "Lumo Quelta") << other;
}

// PLAY needs three things at once: an ended run, a user name and a password. Each step changes one
// of them and then checks both the flag and the colour drawn.
TEST_F(WindowTest, PlayIsDrawnInTheDisabledPairUntilTheRunEndsWithBothEditsFilled) {
  build();
  QPoint corner(2, 2);
  EXPECT_FALSE(u->playEnabled);
  EXPECT_EQ(pixelOf(u->playBtn, corner), colours::track);
  QTest::keyClicks(u->username, "  ada ");
  QTest::keyClicks(u->password, "secret");
  EXPECT_FALSE(u->playEnabled) << "no update run has ended yet";
  // Ends a run by hand with an empty result, so no server is needed.
  u->updateEnded({});
  EXPECT_TRUE(u->playEnabled);
  EXPECT_EQ(pixelOf(u->playBtn, corner), colours::amber);
  // Three spaces count as no password, while the spaces around the user name above did not matter.
  u->password->setText("   ");
  EXPECT_FALSE(u->playEnabled) << "a blank password";
  EXPECT_EQ(pixelOf(u->playBtn, corner), colours::track);
}

TEST(Artwork, EmbeddedPicturesDecodeToTheirSizes) {
  Artwork art = Artwork::embedded();
  // Holds a reference to the bytes in art, so art has to outlive the table.
  struct Want {
    const QByteArray& bytes;
    const char* format;
    QSize size;
  };
  // The sharp pictures are three times the plain ones: 660 x 440 becomes 1980 x 1320, and 16
  // becomes 48.
  for (const Want& want :
       {Want{art.background, "jpeg", {660, 440}}, Want{art.logo, "png", {440, 179}},
        Want{art.icon, "png", {256, 256}}, Want{art.community, "png", {16, 16}},
        Want{art.website, "png", {16, 16}}, Want{art.settings, "png", {16, 16}},
        Want{art.players, "png", {16, 16}}, Want{art.sharp.background, "jpeg", {1980, 1320}},
        Want{art.sharp.community, "png", {48, 48}}, Want{art.sharp.website, "png", {48, 48}},
        Want{art.sharp.settings, "png", {48, 48}}, Want{art.sharp.players, "png", {48, 48}}}) {
    SCOPED_TRACE(want.format);
    QImage raw;
    // Naming the format makes a picture stored in another one fail here, instead of being
    // recognised by its content.
    ASSERT_TRUE(raw.loadFromData(want.bytes, want.format));
    EXPECT_EQ(raw.size(), want.size);
    auto decoded = iconImage(want.bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), want.size);
    // 3780 dots per metre is 96 per inch: 96 / 0.0254 is 3779.5, rounded up.
    EXPECT_EQ(decoded->dotsPerMeterX(), 3780);
  }
  QImage logo = QImage::fromData(art.logo);
  EXPECT_TRUE(logo.hasAlphaChannel());
  EXPECT_EQ(logo.pixelColor(0, 0).alpha(), 0) << "the logo's ground is transparent";
  EXPECT_FALSE(loadBitmap("not a picture").has_value());
  EXPECT_FALSE(iconImage({}).has_value());
}

TEST(Artwork, ScaledScreensGetThePicturesDrawnLargerAndTheRestStays) {
  Artwork art = Artwork::embedded();
  for (double ratio : {0.5, 1.0}) {
    Artwork chosen = art.forScale(ratio);
    EXPECT_EQ(chosen.background, art.background) << ratio;
    EXPECT_EQ(chosen.settings, art.settings) << ratio;
  }
  // The sharp set is chosen as soon as the screen is scaled above 1, from 1.25 on, and not only at
  // whole factors.
  for (double ratio : {1.25, 1.5, 2.0, 3.0}) {
    Artwork chosen = art.forScale(ratio);
    EXPECT_EQ(chosen.background, art.sharp.background) << ratio;
    for (auto [got, want] : {std::pair{&chosen.community, &art.sharp.community},
                             {&chosen.website, &art.sharp.website},
                             {&chosen.settings, &art.sharp.settings},
                             {&chosen.players, &art.sharp.players}})
      EXPECT_EQ(*got, *want) << ratio;
    EXPECT_EQ(chosen.logo, art.logo) << "the logo is drawn large already";
  }
  // Without sharp pictures the plain ones are drawn.
  art.sharp = {};
  EXPECT_EQ(art.forScale(2).background, art.background);
}

TEST_F(WindowTest, UndecodableBackgroundGivesTheWindowColourAndSolidCards) {
  Artwork art = Artwork::embedded();
  // These bytes decode to no picture. The window must still be built, with plain colours where the
  // picture and its frost would be.
  art.background = "broken";
  build(art);
  EXPECT_FALSE(u->newsCard->frosted());
  EXPECT_FALSE(u->signCard->frosted());
  QImage shot = u->mw->grab().toImage();
  EXPECT_EQ(shot.pixelColor(400, 200), colours::window);
  // The shot is of the whole window, so the point inside the card is translated to the window's
  // coordinates first.
  QPoint inCard = u->newsCard->mapTo(u->mw, QPoint(4, 4));
  EXPECT_EQ(shot.pixelColor(inCard), colours::card);
}

// The expected frost for one colour channel: 28 % of the picture plus a fixed tint, cut to a whole
// number. With the red tint of 15.84, 0 gives 15 and 255 gives 71.4 + 15.84 = 87.24, so 87.
int frosted(int c, double tint) { return static_cast<int>(0.28 * c + tint); }

TEST_F(WindowTest, FrostedPixelIsTheRuleAppliedToThePictureBehindIt) {
  build();
  // The background has the window's size, 660 x 440, so a point in the window is the same point in
  // the picture.
  QImage picture = *loadBitmap(Artwork::embedded().background);
  auto check = [&](Card* card) {
    ASSERT_TRUE(card->frosted());
    QImage shot = card->grab().toImage();
    QPoint origin = card->mapTo(u->mw, QPoint(0, 0));
    // Two opposite corners show that the frost is lined up with the picture over the card's full
    // size; the third point lies near the top, in the middle.
    for (QPoint at : {QPoint(0, 0), QPoint(card->width() - 1, card->height() - 1),
                      QPoint(card->width() / 2, 9)}) {
      QColor behind = picture.pixelColor(origin + at);
      QColor want(frosted(behind.red(), 15.84), frosted(behind.green(), 19.44),
                  frosted(behind.blue(), 25.92));
      EXPECT_EQ(shot.pixelColor(at), want) << at.x() << "," << at.y();
    }
  };
  for (Card* card : {u->newsCard, u->signCard}) check(card);

  // A message on two lines makes the sign-in card taller; its frost follows.
  const int height = u->signCard->height();
  u->setMsg("Signed in - launching Lumo Quelta... and a little more", colours::green);
  // The new height comes with a later layout pass, so the event loop has to run before the card is
  // checked again.
  ASSERT_TRUE(testing::waitUntil([&] { return u->signCard->height() > height; }));
  check(u->signCard);
}

TEST(Frost, SamplesBeyondThePictureRepeatItsLastColumnAndRow) {
  QImage picture(4, 3, QImage::Format_RGB32);
  // Red depends only on the column and green only on the row, so a pixel's colour tells which
  // sample it was taken from.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) picture.setPixel(x, y, qRgb(x * 60, y * 100, 200));
  // Starts at column 2, row 1 and reaches past a picture whose last column is 3 and last row 2.
  // Output pixel (3, 3) would need (5, 4) and gets (3, 2), each axis being held at its end
  // separately.
  QImage out = frostImage(picture, QPoint(2, 1), QSize(4, 4));
  auto rule = [&](int x, int y) {
    QRgb c = picture.pixel(x, y);
    return qRgb(frosted(qRed(c), 15.84), frosted(qGreen(c), 19.44), frosted(qBlue(c), 25.92));
  };
  EXPECT_EQ(out.pixel(0, 0), rule(2, 1));
  EXPECT_EQ(out.pixel(1, 0), rule(3, 1));
  EXPECT_EQ(out.pixel(3, 0), rule(3, 1)) << "beyond the right edge";
  EXPECT_EQ(out.pixel(0, 3), rule(2, 2)) << "beyond the bottom edge";
  EXPECT_EQ(out.pixel(3, 3), rule(3, 2)) << "beyond both";
}

TEST_F(WindowTest, TabGoesThroughTheEditsPlayAndTheIconsWhichEnterAndSpaceClick) {
  build();
  u->mw->activateWindow();
  // Keyboard focus is only given within an active window; without this, focusWidget() could be
  // null.
  ASSERT_TRUE(QTest::qWaitForWindowActive(u->mw));
  u->username->setFocus();
  std::vector<QWidget*> order{u->username};
  // Five steps from the user name reach the password, PLAY and the three icons, so order holds six
  // widgets.
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  ASSERT_EQ(order[1], u->password);
  ASSERT_EQ(order[2], u->playBtn);
  auto* community = dynamic_cast<ImageView*>(order[3]);
  auto* website = dynamic_cast<ImageView*>(order[4]);
  auto* settings = dynamic_cast<ImageView*>(order[5]);
  ASSERT_TRUE(community && website && settings);
  EXPECT_EQ(community->toolTip(), "Discord");
  EXPECT_EQ(website->toolTip(), "Website");
  EXPECT_EQ(settings->toolTip(), "Settings");

  // Qt has separate codes for the main Return key and the keypad's Enter; together with Space,
  // each is tried on a different icon.
  QTest::keyClick(community, Qt::Key_Return);
  QTest::keyClick(website, Qt::Key_Space);
  QTest::keyClick(settings, Qt::Key_Enter);
  EXPECT_THAT(opened,
              ElementsAre("https://community.example/invite", "https://www.example/", "settings"));
}

TEST_F(WindowTest, EachPlaceTheKeysReachShowsAFocusRing) {
  build();
  u->mw->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(u->mw));
  // The user name is left out because it takes the focus whenever another widget is to be drawn
  // without it.
  std::vector<QWidget*> reached;
  u->username->setFocus();
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.push_back(QApplication::focusWidget());
  }
  for (QWidget* w : reached) {
    w->setFocus();
    // The same widget is drawn with and without focus, so a difference on its edge can only come
    // from the focus ring.
    QImage focused = w->grab().toImage();
    u->username->setFocus();
    QImage unfocused = w->grab().toImage();
    // The edge's middle on each side.
    for (QPoint at : {QPoint(w->width() / 2, 1), QPoint(w->width() / 2, w->height() - 2),
                      QPoint(1, w->height() / 2), QPoint(w->width() - 2, w->height() / 2)})
      EXPECT_NE(focused.pixelColor(at), unfocused.pixelColor(at))
          << w->metaObject()->className() << " " << w->toolTip().toStdString() << " at " << at.x()
          << "," << at.y();
  }
}

TEST_F(WindowTest, OnlyALeftPressOnAnIconActs) {
  build();
  auto icons = u->mw->findChildren<ImageView*>();
  std::vector<ImageView*> links;
  // ImageView also shows plain pictures. Those take no focus, which is how they are told apart
  // from the three links.
  for (auto* icon : icons)
    if (icon->focusPolicy() != Qt::NoFocus) links.push_back(icon);
  ASSERT_EQ(links.size(), 3u);
  // The other buttons are tried on all the icons before the first left click, so the list must
  // still be empty after them.
  for (auto* link : links) {
    QTest::mouseClick(link, Qt::RightButton);
    QTest::mouseClick(link, Qt::MiddleButton);
  }
  EXPECT_THAT(opened, IsEmpty());
  for (auto* link : links) QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(opened.size(), 3u);
}

}  // namespace
}  // namespace quelta::gui

namespace quelta::gui {
namespace {

TEST_F(WindowTest, BringingForwardRestoresAMinimisedWindowAndActivatesIt) {
  build();
  u->mw->showMinimized();
  // Minimising may take effect only later, so the test waits for it; otherwise there might be
  // nothing to restore yet.
  ASSERT_TRUE(testing::waitUntil([&] { return u->mw->isMinimized(); }));
  u->bringForward();
  EXPECT_FALSE(u->mw->windowState().testFlag(Qt::WindowMinimized));
  EXPECT_TRUE(u->mw->isVisible());
  EXPECT_TRUE(QTest::qWaitForWindowActive(u->mw));
}

// Without buildWindow there is no main window. The call must accept that and must not create one.
TEST(WindowState, BringingForwardBeforeTheWindowExistsDoesNothing) {
  ui u(app::New(nullptr, {}));
  u.bringForward();
  EXPECT_EQ(u.mw, nullptr);
}

}  // namespace
}  // namespace quelta::gui
