// The server state and player count in the top bar and status row, and the news card, from
// the devserver's answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <filesystem>

#include "colours.hpp"
#include "core/json.hpp"
#include "devserver/server.hpp"
#include "gui_test.hpp"
#include "launcher.hpp"
#include "links.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {
namespace {

using testing::waitUntil;

// The fixture runs a local devserver and a launcher window whose status and news addresses point
// at it. A test sets the server's answer first, then calls startStatus or startNews, and waits for
// a label to change, because the answers arrive through the event loop. Status is asked again
// every 50 ms, so a later answer replaces an earlier one without a new call. The parameterised
// suites feed one answer per case and compare the exact label text. The remaining tests cover
// markup, keyboard use and a missing address.
class ServiceDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devserver::Server::start({.tlsPort = -1});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    config::Config cfg;
    cfg.StatusURL = server->url() + std::string(devserver::StatusPath);
    cfg.NewsURL = server->url() + std::string(devserver::NewsPath);
    u = std::make_unique<ui>(app::New(nullptr, cfg));
    // Set before startStatus is called; the short interval lets a test change the answer halfway
    // and see the effect within its wait.
    u->statusEvery = std::chrono::milliseconds(50);
    u->buildWindow(windowTitle("production"), Artwork::embedded());
    u->mw->show();
  }
  // The window goes first, so that nothing of it is left to ask a server that has stopped.
  // GoogleTest runs this even when SetUp failed, hence the check for a server that never started.
  void TearDown() override {
    u.reset();
    if (server) server->stop();
  }

  // Replaces the answer for the status path. It may be called while the window is polling; the
  // next poll then gets the new answer.
  void answerStatus(int status, std::string body) {
    server->setAnswer(std::string(devserver::StatusPath), status, std::move(body));
  }
  void answerNews(int status, std::string body) {
    server->setAnswer(std::string(devserver::NewsPath), status, std::move(body));
  }
  std::string server_text() const { return u->serverLbl->text().toStdString(); }
  std::string online_text() const { return u->onlineLbl->text().toStdString(); }
  // QLabel draws its text in the palette's WindowText colour, so this is the colour a player sees.
  QColor serverColour() const { return u->serverLbl->palette().color(QPalette::WindowText); }

  // Declared before the window, so that it is also destroyed after it.
  std::unique_ptr<devserver::Server> server;
  std::unique_ptr<ui> u;
};

// The expected texts are compared whole, circle and thousands separator included; green picks
// between the two colours the state may have.
struct StatusCase {
  const char* name;
  std::string body;
  std::string server;
  std::string online;
  bool green;
};

class StatusAnswers : public ServiceDisplay, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusAnswers, ShowTheServerStateAndThePlayerCount) {
  answerStatus(200, GetParam().body);
  u->startStatus();
  // Only the server text is waited for. The player count and the colour are read straight after
  // it, so the window has to set all of them in one step.
  ASSERT_TRUE(waitUntil([&] { return server_text() == GetParam().server; })) << server_text();
  EXPECT_EQ(online_text(), GetParam().online);
  EXPECT_EQ(serverColour(), GetParam().green ? colours::green : colours::red);
}

// A count of 1234 is shown as "1,234". A count of 0 shows "0", while an answer without the key
// leaves the label empty, so the two stay distinguishable. The three escaped bytes are the UTF-8
// form of a filled circle.
INSTANTIATE_TEST_SUITE_P(Answers, StatusAnswers,
                         ::testing::Values(StatusCase{"Online", R"({"up": true, "online": 1234})",
                                                      "\xE2\x97\x8F Server online", "1,234", true},
                                           StatusCase{"Offline", R"({"up": false, "online": 0})",
                                                      "\xE2\x97\x8F Server offline", "0", false},
                                           StatusCase{"NoOnlineKey", R"({"up": true})",
                                                      "\xE2\x97\x8F Server online", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The good answer has to be seen first: the blank labels then prove that the 503 cleared them, and
// not that nothing had been shown yet. The last step shows that polling goes on after a failure.
TEST_F(ServiceDisplay, FailedStatusRequestBlanksBothLabelsUntilTheNextGoodAnswer) {
  answerStatus(200, R"({"up": true, "online": 7})");
  u->startStatus();
  ASSERT_TRUE(waitUntil([&] { return online_text() == "7"; }));
  answerStatus(503, "");
  ASSERT_TRUE(waitUntil([&] { return server_text().empty(); }));
  EXPECT_EQ(online_text(), "");
  answerStatus(200, R"({"up": false})");
  EXPECT_TRUE(waitUntil([&] { return server_text() == "\xE2\x97\x8F Server offline"; }));
}

// Builds the JSON body of the news with titles numbered from 1. A count of 0 gives an empty list,
// and a comma goes before each entry but the first, so the body stays valid JSON for any count.
std::string headlines(int count) {
  std::string items;
  for (int i = 1; i <= count; ++i)
    items += (i > 1 ? "," : "") + std::string(R"({"title": "Headline )") + std::to_string(i) +
             R"(", "url": "/n"})";
  return R"({"headlines": [)" + items + "]}";
}

struct NewsCase {
  const char* name;
  int status;
  std::string body;
  std::string shown;
};

class NewsAnswers : public ServiceDisplay, public ::testing::WithParamInterface<NewsCase> {};

// The card holds its loading text until an answer or a failure has been handled, so any other text
// means the request is over.
TEST_P(NewsAnswers, FillTheNewsCard) {
  answerNews(GetParam().status, GetParam().body);
  u->startNews();
  ASSERT_TRUE(waitUntil([&] { return u->news->text() != "Loading news..."; }));
  EXPECT_EQ(u->news->text().toStdString(), GetParam().shown);
}

// The UTF-8 form of a bullet and two spaces, which open each line of the card.
const std::string bullet = "\xE2\x80\xA2  ";

// Of six headlines the first four are shown, in the order sent. An empty list, an error status and
// a body that is not JSON all end in the same sentence, so a player never sees the cause.
INSTANTIATE_TEST_SUITE_P(
    Answers, NewsAnswers,
    ::testing::Values(NewsCase{"SixHeadlinesShowAsFour", 200, headlines(6),
                               bullet + "Headline 1\n" + bullet + "Headline 2\n" + bullet +
                                   "Headline 3\n" + bullet + "Headline 4"},
                      NewsCase{"OneHeadlineIsOneLine", 200, headlines(1), bullet + "Headline 1"},
                      NewsCase{"NoHeadlines", 200, headlines(0), "No news right now."},
                      NewsCase{"NotFound", 404, "", "No news right now."},
                      NewsCase{"NotJson", 200, "<html>", "No news right now."}),
    [](const auto& info) { return std::string(info.param.name); });

// Pixels of a widget drawn in pure red, as <font color=red> would draw its text.
int redPixels(QWidget* w) {
  QImage shot = w->grab().toImage();
  int red = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      QColor c = shot.pixelColor(x, y);
      // The limits leave room for the blended edges of letters: (200, 90, 90) counts, while white
      // does not because its green is 255. The comparison adds 0 or 1.
      red += c.red() > 180 && c.green() < 100 && c.blue() < 100;
    }
  return red;
}

// Checks the markup twice: the label's string must still hold the tags, and the drawn pixels must
// show no effect of them.
TEST_F(ServiceDisplay, MarkupInTheNewsShowsAsTheTextItIs) {
  const std::string heading = "<h1><font color=red>Breaking</font></h1>";
  // Two hundred wide letters make the line longer than the card, so that it has to be cut before
  // the closing tag.
  const std::string bold = "<b>" + std::string(200, 'w') + "</b> after";
  answerNews(200, json::dump({{"headlines", {{{"title", heading}}, {{"title", bold}}}}}));
  u->startNews();
  ASSERT_TRUE(waitUntil([&] { return u->news->text() != "Loading news..."; }));
  QImage shot = u->mw->grab().toImage();
  std::filesystem::create_directories(QUELTA_SCREENSHOT_DIR);
  shot.save(QStringLiteral(QUELTA_SCREENSHOT_DIR "/news-markup.png"));

  // A QLabel guesses by default whether its text is rich text, so each label that may show text
  // from a server or a file must be set to plain text explicitly.
  for (QLabel* l : {static_cast<QLabel*>(u->news), u->status, u->detail, u->msg, u->onlineLbl, u->serverLbl})
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
  QStringList lines = u->news->text().split('\n');
  ASSERT_EQ(lines.size(), 2);
  // The first line shows the tags, as far as the card is wide; the second is cut to the card's
  // width, which leaves an opening tag without its end as text, not as bold type.
  EXPECT_TRUE(lines[0].startsWith(QString::fromStdString(bullet + "<h1><font"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith(QString::fromStdString(bullet + "<b>www"))) << lines[1].toStdString();
  // The character is the ellipsis that marks a shortened line.
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
  EXPECT_EQ(redPixels(u->news), 0) << "no text drawn in the red the markup asks for";
}

// Each entry with a link is a stop of Tab before the sign-in; Enter opens it, and one that
// cannot be opened says so.
TEST_F(ServiceDisplay, NewsEntriesAreReachedWithTabAndOpenWithEnter) {
  // The middle entry has no link, so the positions that can be reached are 0 and 2.
  answerNews(200, json::dump({{"headlines",
                               {{{"title", "Winter festival"}, {"url", "https://news.example/1"}},
                                {{"title", "No link"}},
                                {{"title", "Patch notes"}, {"url", "https://news.example/3"}}}}}));
  std::vector<std::string> opened;
  // Records the address in place of opening it; the empty Error returned means success.
  u->openNewsLink = [&](const std::string& address) {
    opened.push_back(address);
    return Error();
  };
  u->startNews();
  ASSERT_TRUE(waitUntil([&] { return u->news->text() != "Loading news..."; }));
  u->mw->activateWindow();
  // Key focus only moves in an active window, so the test has to wait for that before it sends Tab
  // keys.
  ASSERT_TRUE(QTest::qWaitForWindowActive(u->mw));
  u->username->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(u->username, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(u->news->hasFocus()) << "Shift+Tab from the account field reaches the news";
  EXPECT_EQ(u->news->current(), 2) << "backwards, the last entry with a link first";
  QTest::keyClick(u->news, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(u->news->current(), 0) << "the entry without a link is passed over";
  QTest::keyClick(u->news, Qt::Key_Return);
  QTest::keyClick(u->news, Qt::Key_Tab);
  EXPECT_EQ(u->news->current(), 2);
  QTest::keyClick(u->news, Qt::Key_Enter);
  // Return was pressed on entry 0 and the keypad's Enter on entry 2, so both keys have to open a
  // link.
  EXPECT_THAT(opened, ::testing::ElementsAre("https://news.example/1", "https://news.example/3"));
  QTest::keyClick(u->news, Qt::Key_Tab);
  EXPECT_TRUE(u->username->hasFocus()) << "past the last entry Tab goes on to the sign-in";

  // No opener on PATH: the detail line and its tooltip say so.
  quelta::testing::TempDir empty;
  quelta::testing::ScopedEnv path;
  path.set("PATH", empty.path());
  // Puts the real opener in place of the recorder, now that PATH holds only an empty folder.
  u->openNewsLink = openLink;
  u->news->setFocus(Qt::TabFocusReason);
  QTest::keyClick(u->news, Qt::Key_Space);
  EXPECT_EQ(u->detail->text().toStdString(), "Could not open the news link");
  EXPECT_THAT(u->detail->toolTip().toStdString(), ::testing::HasSubstr("xdg-open not found"));
}

// Needs no server: with a default configuration there is no address to ask, and the card must
// still leave its loading text.
TEST(NewsUnreachable, NoAddressGivesNoNewsAtOnce) {
  ui u(app::New(nullptr, {}));
  u.buildWindow(windowTitle("dev"), Artwork::embedded());
  u.startNews();
  EXPECT_TRUE(
      waitUntil([&] { return u.news->text() == "No news right now."; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quelta::gui
