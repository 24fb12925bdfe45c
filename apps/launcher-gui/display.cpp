// What the window shows of update runs and of the server state.
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <cmath>

#include "app/diagnostics.hpp"
#include "app/system.hpp"
#include "colours.hpp"
#include "formats.hpp"
#include "language.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// A count as the n that picks a translation's plural form.
int plural(int64_t n) { return static_cast<int>(std::min<int64_t>(n, 1'000'000'000)); }

// Adds the count to the meter and takes its rate into rate once the meter knows one.
void measure(double& rate, RateMeter& meter, int64_t count, Clock::time_point now) {
  // A negative rate means the meter has no value yet; the previous rate then stays, so the shown
  // speed does not drop out.
  meter.sample(count, now);
  if (meter.perSecond() >= 0) rate = meter.perSecond();
}

const QString separator = QStringLiteral(" \u00B7 ");

}  // namespace

// Picks the detail line by what the state can count: bytes against a total first, then files
// against a total, then a bare file count. The last has no total, so it leaves the bar where it
// was.
void ui::onProgress(const app::UpdateState& s) {
  if (!s.Message.empty()) {
    shownMessage_ = s.Message;
    status->setText(sentence(s.Message));
  }
  Clock::time_point now = Clock::now();
  // Counts of different phases must not be mixed into one rate. Only the meters restart; bps and
  // fps keep their last values until new ones are known.
  if (s.Phase != phase) {
    phase = s.Phase;
    byteMeter.restart();
    fileMeter.restart();
  }
  shownFiles = s.Files;
  measure(fps, fileMeter, s.Files, now);

  if (s.TotalBytes > 0) {
    measure(bps, byteMeter, s.Bytes, now);
    lastTick = now;
    setProgress(s.Bytes, s.TotalBytes);
    QString line = tr("%1 / %2").arg(text(fmtBytes(s.Bytes)), text(fmtBytes(s.TotalBytes)));
    if (bps > 0) line += separator + text(fmtSpeed(bps));
    if (s.Files > 0) line += separator + tr("%1 files", nullptr, plural(s.Files)).arg(text(fmtCount(s.Files)));
    detail->setText(line);
  } else if (s.TotalFiles > 0) {
    lastTick = now;
    setProgress(s.Files, s.TotalFiles);
    QString line =
        tr("%1 / %2 files", nullptr, plural(s.TotalFiles)).arg(text(fmtCount(s.Files)), text(fmtCount(s.TotalFiles)));
    // Adding 0.5 before the cast rounds to the nearest whole number: 12.6 files per second shows
    // as 13.
    if (fps > 0)
      line += separator + tr("%1/s").arg(text(fmtCount(static_cast<int64_t>(fps + 0.5))));
    detail->setText(line);
  } else if (s.Files > 0) {
    lastTick = now;
    detail->setText(tr("%1 files", nullptr, plural(s.Files)).arg(text(fmtCount(s.Files))));
  }
}

void ui::setProgress(int64_t done, int64_t total) {
  if (total <= 0) return;
  // Rounds down to whole thousandths, so the bar is not reported full early: 1999 of 2000 gives
  // 999.5, then 999, then 0.999. The clamp covers a count that overshoots its total.
  double p = std::floor(static_cast<double>(done) / static_cast<double>(total) * 1000);
  setBar(std::clamp(p, 0.0, 1000.0) / 1000);
}

void ui::setBar(double fraction) {
  if (barTrack == nullptr || barFill == nullptr) return;
  double x = std::clamp(fraction, 0.0, 1.0);
  // Rounds to the nearest pixel: a track 300 wide at 0.333 gives 99.9 + 0.5, cut to 100.
  barFill->setGeometry(0, 0, static_cast<int>(barTrack->width() * x + 0.5), 3);
}

namespace {

// The detail line of a failed run: what the player can act on, the raw text only where
// nothing better is known.
QString failureDetail(const Error& err, const RunEnd& end, const QString& nextTry) {
  // The first matching case wins. A permission error without a known folder, or a network error
  // with the game installed, falls through to the shortened error text.
  if (categoryOf(err) == Category::Permission && !end.blockedFolder.empty())
    return ui::tr("Cannot write to %1").arg(text(end.blockedFolder));
  if (categoryOf(err) == Category::Tls)
    return app::AnsweredWithoutTls(err) ? ui::tr("The server answered without TLS (an http:// address?)")
                                        : ui::tr("The server's certificate is not trusted");
  // Nothing installed and the service out of reach: what there is to wait for.
  if (!end.installed && categoryOf(err) == Category::Network) {
    if (nextTry.isEmpty()) return ui::tr("Game not installed yet");
    return ui::tr("Game not installed yet - next try at %1").arg(nextTry);
  }
  return text(shortErr(err.text()));
}

QString verifyDetail(int64_t repaired) {
  if (repaired == 0) return ui::tr("all files verified");
  if (repaired == 1) return ui::tr("1 file repaired");
  return ui::tr("%1 files repaired").arg(text(fmtCount(repaired)));
}

}  // namespace

void ui::updateEnded(const Error& err, const RunEnd& end) {
  detail->clear();
  // Clears what releaseRefused may have left from an earlier run: the untrusted mark here and the
  // red status text below.
  untrustedInstall = false;
  status->setPalette(status->parentWidget() ? status->parentWidget()->palette() : QPalette());
  if (err) {
    app::InfoNote("update: ERROR {}", err.text());
    // Holds the untranslated source text; QT_TR_NOOP only marks it for translation, and tr() is
    // applied further down.
    idleSource = QT_TR_NOOP("Update check failed - you can still sign in.");
    ++updateFailures;
    blockedFolder = end.blockedFolder;
    // Comes before the texts below, which read nextTry. A cancelled run schedules no retry.
    if (updateRetry != nullptr && !is(err, ErrCanceled)) scheduleUpdateRetry();
    QString shown = failureDetail(err, end, nextTry);
    // A long folder name keeps its both ends; the tooltip has it whole.
    detail->setText(detail->fontMetrics().elidedText(shown, Qt::ElideMiddle, 280));
    // An expired release takes over the visible line, while the tooltip still carries the failure
    // itself.
    if (std::string expired = app::TrustExpiredOn(*app); !expired.empty())
      detail->setText(tr("Last signed release expired %1").arg(text(expired.substr(0, 10))));
    QString tip = shown + "\n" + text(err.text());
    if (!nextTry.isEmpty()) tip += "\n" + tr("Next try at %1, or press Retry.").arg(nextTry);
    status->setToolTip(tip);
    detail->setToolTip(tip);
  } else {
    app::InfoNote("update: done, game files up to date");
    idleSource = QT_TR_NOOP("Game files up to date");
    setBar(1);
    updateFailures = 0;
    blockedFolder.clear();
    nextTry.clear();
    if (updateRetry != nullptr) updateRetry->stop();
    // The button also serves the news, so it stays while a news failure is outstanding.
    if (retryBtn != nullptr && newsFailures == 0) retryBtn->hide();
    status->setToolTip(QString());
    detail->setToolTip(QString());
    if (end.full) detail->setText(verifyDetail(end.repaired));
    // Reached only after a successful run, when the facts name a next version.
    if (auto facts = app->facts(); facts && facts->NextVersion > 0) startPredownload();
  }
  idleStatus = tr(idleSource);
  status->setText(idleStatus);
  // Set after a failure too: it says that the run has ended, not that it succeeded. The flags are
  // in place before refreshPlay is called.
  updateDone = true;
  updating = false;
  refreshPlay();
}

void ui::startPredownload() {
  // The next version arrives while the player waits or plays; the run pauses itself while an
  // update holds the game folder, and the line shows how far it got.
  startTask([this](const Context& ctx) {
    auto done = app->Predownload(ctx, [this](const app::UpdateState& s) {
      // Skips states without a byte total, which give no percentage, and phases other than
      // Updating and Done.
      if (s.TotalBytes <= 0 || (s.Phase != app::Phase::Updating && s.Phase != app::Phase::Done)) return;
      app::PredownloadStatus shown{.Version = 1, .Files = s.Files, .TotalFiles = s.TotalFiles, .Bytes = s.Bytes,
                                   .TotalBytes = s.TotalBytes};
      // The callback runs within the task, so the label is changed through post. The percentage is
      // worked out first and copied, so the posted code does not depend on s.
      post([this, percent = shown.Percent()] { detail->setText(tr("Next version: %1 % pre-loaded").arg(percent)); });
    });
    // A failed pre-load goes to the debug log alone; the finished update keeps its status.
    if (!done) app::DebugNote("predownload: {}", done.error().text());
  });
}

void ui::releaseRefused(const Error& err, bool installedTrusted) {
  // Has to come first: updateEnded resets the status text, its colour and untrustedInstall, all of
  // which are set again below for the refusal.
  updateEnded(err);
  logging::debugf("update: release refused; the installed version is {}", installedTrusted ? "still trusted" : "not");
  idleSource = installedTrusted ? QT_TR_NOOP("Unsigned update refused - you can still play.")
                                : QT_TR_NOOP("Unsigned update refused - PLAY is off.");
  idleStatus = tr(idleSource);
  status->setText(idleStatus);
  QPalette palette = status->palette();
  palette.setColor(QPalette::WindowText, colours::red);
  status->setPalette(palette);
  untrustedInstall = !installedTrusted;
  refreshPlay();
}

void ui::showOnline() {
  if (onlineLbl != nullptr) onlineLbl->setText(online ? text(fmtCount(*online)) : QString());
  if (serverLbl == nullptr) return;
  // An unset state means nothing is known yet, which leaves the label blank instead of claiming
  // the server is offline.
  if (!up) {
    serverLbl->clear();
    return;
  }
  QPalette palette = serverLbl->palette();
  palette.setColor(QPalette::WindowText, *up ? colours::green : colours::red);
  serverLbl->setPalette(palette);
  serverLbl->setText(*up ? tr("\u25CF Server online") : tr("\u25CF Server offline"));
}

void ui::newsFailed(const Error& err) {
  app::InfoNote("news: could not load the news: {}", err.text());
  ++newsFailures;
  // An empty list puts up the plain "no news" line; the reason for the failure goes into the
  // tooltip.
  showHeadlines({});
  news->setToolTip(tr("The news could not be loaded: %1").arg(text(err.text())));
  if (newsRetry != nullptr) scheduleNewsRetry();
}

void ui::showHeadlines(const std::vector<std::string>& titles) {
  constexpr size_t maxLines = 4;
  headlines_ = titles;
  // A sentence may take two lines; the headlines are cut to one each.
  news->setWordWrap(titles.empty());
  if (titles.empty()) {
    news->setText(tr("No news right now."));
    news->setLinks({});
    return;
  }
  QStringList lines;
  std::vector<bool> linked;
  // The label's current width decides where headlines are cut, so the text is fitted to the layout
  // at the time of this call.
  const int width = news->contentsRect().width();
  for (size_t i = 0; i < titles.size() && i < maxLines; ++i) {
    QString line = tr("\u2022  %1").arg(text(titles[i]));
    lines << news->fontMetrics().elidedText(line, Qt::ElideRight, width);
    // Titles and newsLinks are matched by index. A list of links shorter than the titles, or an
    // empty link, leaves that line unlinked.
    linked.push_back(i < newsLinks.size() && !newsLinks[i].empty());
  }
  news->setText(lines.join('\n'));
  news->setLinks(std::move(linked));
}

void ui::openNews(int index) {
  if (index < 0 || static_cast<size_t>(index) >= newsLinks.size()) return;
  const std::string& address = newsLinks[static_cast<size_t>(index)];
  // Without an opener the empty Error counts as success, and the click does nothing.
  Error err = openNewsLink ? openNewsLink(address) : Error();
  if (!err) return;
  // The log gets the redacted address; the tooltip shows the player the whole one.
  app::InfoNote("news: could not open {}: {}", app::RedactedAddress(address), err.text());
  detail->setText(tr("Could not open the news link"));
  detail->setToolTip(text(address) + "\n" + text(err.text()));
}

}  // namespace quelta::gui
