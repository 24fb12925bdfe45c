// The PLAY button and the press flow: when PLAY takes presses, how it is drawn, the
// reservation, the sign-in task, the launch task, and what the window shows of running clients.
#include <QtCore/QDateTime>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "app/play.hpp"
#include "colours.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The start time as the player's local hours and minutes, 24-hour form.
QString hoursAndMinutes(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm"));
}

}  // namespace

void ui::refreshPlay() {
  auto filled = [](const QLineEdit* e) { return e != nullptr && !e->text().trimmed().isEmpty(); };
  playEnabled = updateDone && !untrustedInstall && !playBusy && (multi || !app->Clients->Busy()) && filled(username) &&
                filled(password);
  repaintPlay();
}

void ui::repaintPlay() {
  if (playBtn == nullptr) return;
  playBtn->setAccessibleName(playText.isEmpty() ? tr("PLAY") : playText);
  playBtn->update();
}

void ui::setPlayText(const QString& t) {
  playText = t;
  if (onPlayText) onPlayText(t);
  repaintPlay();
}

Error ui::paintPlay(QPainter& painter, const QRect& area) {
  if (!painter.isActive()) return Error::make("paint PLAY: no active painter");
  painter.fillRect(area, playEnabled ? colours::amber : colours::track);
  QFont font;
  font.setPixelSize(20);  // 15 points at 96 dots per inch
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(playEnabled ? colours::playText : colours::muted);
  painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine,
                   playText.isEmpty() ? tr("PLAY") : playText);
  return {};
}

void ui::onFieldKey(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) onPlay();
}

void ui::onPlay() {
  logging::debugf("play: pressed (enabled={} updateDone={} busy={} running={})", playEnabled,
                  updateDone, playBusy, app->Clients->Count());
  if (!playEnabled) return;
  std::string account = username->text().trimmed().toStdString();
  std::string secret = password->text().trimmed().toStdString();
  auto slot = app->Clients->Reserve(account, multi);
  if (!slot) {
    logging::debugf("play: refused for user={}: {}", quote(account), slot.error().text());
    setMsg(refusal(slot.error(), account), colours::red);
    return;
  }
  playBusy = true;
  refreshPlay();
  setPlayText(tr("Checking..."));
  setMsg(text(app::CheckingCredentialsText), colours::muted);
  startSignIn(std::move(*slot), std::move(account), std::move(secret));
}

void ui::startSignIn(std::shared_ptr<app::Slot> slot, std::string account, std::string secret) {
  startTask([this, slot = std::move(slot), account = std::move(account),
             secret = std::move(secret)](const Context& ctx) mutable {
    auto [limited, cancel] = withTimeout(ctx, loginLimit);
    Result<app::Session> session = app->Login(limited, account, secret);
    // The password lives on in the edit only.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
    post([this, slot, account, session = std::move(session)] { signedIn(slot, account, session); });
    cancel();
  });
}

void ui::signedIn(const std::shared_ptr<app::Slot>& slot, const std::string& account,
                  const Result<app::Session>& session) {
  if (!session) {
    slot->Release();
    logging::debugf("play: login FAILED: {}", session.error().text());
    fail(text(app::SignInFailureText(session.error())));
    return;
  }
  logging::debugf("play: signed in, launching");
  setPlayText(tr("Launching..."));
  setMsg(text(app::SignedInText), colours::green);
  startLaunch(slot, account, *session);
}

void ui::startLaunch(std::shared_ptr<app::Slot> slot, std::string account, app::Session session) {
  // The client's check reads the whole executable, so it runs on a task of its own and the
  // window goes on answering meanwhile.
  launching = true;
  startTask([this, slot = std::move(slot), account = std::move(account),
             session = std::move(session)](const Context&) {
    auto client = app->Play(slot, session.Token, session.AuthID, session.StoreTicket);
    post([this, account, client = std::move(client)] { launched(account, client); });
  });
}

void ui::launched(const std::string& account, const Result<app::RunningClient>& client) {
  launching = false;
  if (!client) {
    logging::debugf("play: launch FAILED: {}", client.error().text());
    if (is(client.error(), app::ErrAlreadyPlaying))
      fail(refusal(client.error(), account));
    else
      fail(text(app::LaunchFailureText(client.error())));
    return;
  }
  logging::debugf("play: game started for user={} (client {}, pid {})", quote(client->Account),
                  client->ID, client->PID);
  playBusy = false;
  mw->showMinimized();
  setPlayText(QString());
  setMsg(text(app::StartedText(client->Account, multi)), colours::green);
  showClients();
}

QString ui::refusal(const Error& err, const std::string& account) {
  return text(app::RefusalText(err, account));
}

void ui::setMsg(const QString& t, const QColor& colour) {
  QPalette palette = msg->palette();
  palette.setColor(QPalette::WindowText, colour);
  msg->setPalette(palette);
  msg->update();
  msg->setText(t);
}

void ui::fail(const QString& t) {
  playBusy = false;
  setPlayText(QString());
  setMsg(t, colours::red);
  refreshPlay();
}

void ui::showClients() {
  std::vector<app::RunningClient> clients = app->Clients->List();
  // A press in progress keeps its text: the registry reports a start before the launch's own
  // outcome reaches the window.
  if (!playBusy) setPlayText(clients.empty() || multi ? QString() : tr("Playing..."));
  if (!updating) {
    if (!clients.empty()) {
      QStringList entries;
      for (const auto& c : clients)
        entries << tr("%1 (since %2)").arg(text(c.Account), hoursAndMinutes(c.Started));
      status->setText(tr("In game: %1").arg(entries.join(QStringLiteral(", "))));
    } else if (!idleStatus.isEmpty()) {
      status->setText(idleStatus);
    }
  }
  refreshPlay();
}

void ui::clientExited(const app::RunningClient& client, const Error& err) {
  size_t n = app->Clients->Count();
  logging::debugf("play: game for user={} exited (client {}, err={}), {} still running",
                  quote(client.Account), client.ID, err ? err.text() : std::string("<nil>"), n);
  if (mw == nullptr) return;
  post([this, n, account = client.Account] {
    if (n == 0) bringForward();
    setMsg(tr("%1's game closed.").arg(text(account)), colours::muted);
  });
}

bool ui::mayClose() {
  // A client being started would run on without its heartbeat once the process ended.
  if (launching) {
    logging::debugf("close: refused while a game client starts - minimised instead");
    mw->showMinimized();
    return false;
  }
  size_t n = app->Clients->Count();
  if (n == 0) return true;
  logging::debugf(
      "close: refused while {} game client(s) run - minimised instead, the heartbeats must keep "
      "going",
      n);
  mw->showMinimized();
  return false;
}

}  // namespace quelta::gui
