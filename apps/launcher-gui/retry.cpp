// Trying again after a failed update check or news load: after 30 s, then 2 min, then every
// 5 min, and at once through the Retry action in the status row.
#include <QtCore/QTime>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <algorithm>

#include "app/clients.hpp"
#include "app/diagnostics.hpp"
#include "ui.hpp"

namespace quelta::gui {

std::chrono::milliseconds ui::retryWait(int failures) const {
  const auto& waits = app->Limits.retryWaits;
  if (waits.empty()) return std::chrono::minutes(5);
  const size_t at = static_cast<size_t>(std::max(failures, 1) - 1);
  return waits[std::min(at, waits.size() - 1)];
}

void ui::scheduleUpdateRetry() {
  const auto wait = retryWait(updateFailures);
  app::InfoNote("update: trying again in {} s", std::chrono::duration_cast<std::chrono::seconds>(wait).count());
  nextTry = QTime::currentTime().addMSecs(static_cast<int>(wait.count())).toString(QStringLiteral("HH:mm"));
  updateRetry->start(static_cast<int>(wait.count()));
  retryBtn->show();
}

void ui::scheduleNewsRetry() {
  const auto wait = retryWait(newsFailures);
  app::InfoNote("news: trying again in {} s", std::chrono::duration_cast<std::chrono::seconds>(wait).count());
  newsRetry->start(static_cast<int>(wait.count()));
  retryBtn->show();
}

void ui::checkAgain() {
  if (!updateDone || updating) return;
  // A running game holds its files: the check waits for the next turn.
  if (app->Clients && app->Clients->Busy()) {
    app::InfoNote("update: not trying again while a game client runs");
    scheduleUpdateRetry();
    return;
  }
  updateRetry->stop();
  nextTry.clear();
  updateDone = false;
  updating = true;
  refreshPlay();
  status->setText(tr("Checking for updates..."));
  startUpdate(false);
}

void ui::retryNow() {
  app::InfoNote("retry: asked for (update failures {}, news failures {})", updateFailures, newsFailures);
  retryBtn->hide();
  if (newsFailures > 0) {
    newsRetry->stop();
    startNews();
  }
  if (updateFailures > 0) checkAgain();
}

}  // namespace quelta::gui
