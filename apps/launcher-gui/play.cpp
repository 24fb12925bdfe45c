// The PLAY button and the press flow: when PLAY takes presses, how it is drawn, the
// reservation, the sign-in task, the launch task, and what the window shows of running clients.
#include <QtCore/QDateTime>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "app/diagnostics.hpp"
#include "app/play.hpp"
#include "colours.hpp"
#include "language.hpp"
#include "core/text.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

namespace {

// fromStdString reads the bytes as UTF-8, so account names and error texts keep their non-ASCII
// letters.
QString text(const std::string& s) { return QString::fromStdString(s); }

// The start time as the player's local hours and minutes, 24-hour form.
QString hoursAndMinutes(std::chrono::system_clock::time_point t) {
  // QDateTime counts from the same 1970 epoch, so the milliseconds carry over unchanged; with no
  // time zone given, it shows them in local time.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm"));
}

}  // namespace

void ui::refreshPlay() {
  auto filled = [](const QLineEdit* e) { return e != nullptr && !e->text().trimmed().isEmpty(); };
  playEnabled = updateDone && !untrustedInstall && !playBusy && (multi || !app->Clients->Busy()) &&
                filled(username) && (filled(password) || hasSavedPassword());
  repaintPlay();
}

// The label is painted by hand, so screen readers get it through the accessible name. update()
// only queues the painting, and before the button exists there is nothing to do.
void ui::repaintPlay() {
  if (playBtn == nullptr) return;
  playBtn->setAccessibleName(playText.isEmpty() ? tr("PLAY") : playText);
  playBtn->update();
}

// An empty text stands for the normal PLAY label, which is put in when painting.
void ui::setPlayText(const QString& t) {
  playText = t;
  if (onPlayText) onPlayText(t);
  repaintPlay();
}

// Draws into whatever painter it is given and touches no widget; a painter that has not been
// started yields an error and no drawing.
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

// Qt has separate codes for the main Return key and the keypad's Enter. Both go through onPlay, so
// a disabled PLAY refuses them as well.
void ui::onFieldKey(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) onPlay();
}

void ui::onPlay() {
  app::DebugNote("play: pressed (enabled={} updateDone={} busy={} running={})", playEnabled,
                 updateDone, playBusy, app->Clients->Count());
  if (!playEnabled) return;
  std::string account = username->text().trimmed().toStdString();
  std::string secret = password->text().trimmed().toStdString();
  auto reserved = app::PlayAttempt::Reserve(*app, account, multi);
  if (auto* refusal = std::get_if<app::PlayOutcome>(&reserved)) {
    app::InfoNote("play: refused for user={}: {}", quote(account), refusal->Cause.text());
    setMsg(sentence(refusal->Sentence), colours::red);
    return;
  }
  playBusy = true;
  refreshPlay();
  setPlayText(tr("Checking..."));
  setMsg(sentence(app::CheckingCredentialsText), colours::muted);
  startAttempt(std::move(std::get<app::PlayAttempt>(reserved)), std::move(secret), remember->isChecked());
}

// An empty secret signs in with the saved password; keep saves a typed one (app::Accounts).
void ui::startAttempt(app::PlayAttempt attempt, std::string secret, bool keep) {
  startTask([this, attempt = std::move(attempt), secret = std::move(secret), keep](const Context& ctx) mutable {
    auto [limited, cancel] = withTimeout(ctx, loginLimit);
    app::Accounts accounts(*app);
    app::SaveNote note;
    app::PlayOutcome outcome = app::PlayWithAccount(
        *app, accounts, attempt, limited, {.Typed = std::move(secret), .Remember = keep},
        [this](app::PlayStep step) {
          if (step != app::PlayStep::Launching) return;
          // From here the client's check reads the whole executable on this task; the window goes
          // on answering but must not close until the outcome is in.
          launching = true;
          post([this] { signedIn(); });
        },
        &note);
    post([this, outcome = std::move(outcome), note = std::move(note)] {
      finished(outcome);
      showSaveNote(note);
    });
  });
}

void ui::signedIn() {
  app::InfoNote("play: signed in, launching");
  setPlayText(tr("Launching..."));
  setMsg(sentence(app::SignedInText), colours::green);
}

void ui::finished(const app::PlayOutcome& outcome) {
  launching = false;
  if (!outcome.started()) {
    const char* what = outcome.Result == app::PlayOutcome::Kind::SignInFailed ? "login" : "launch";
    app::InfoNote("play: {} FAILED: {}", what, outcome.Cause.text());
    fail(sentence(outcome.Sentence));
    // The next try types a new password over the refused one.
    if (outcome.Result == app::PlayOutcome::Kind::SignInFailed) {
      password->setFocus(Qt::OtherFocusReason);
      password->selectAll();
    }
    return;
  }
  const app::RunningClient& client = *outcome.Client;
  app::InfoNote("play: game started for user={} (client {}, pid {})", quote(client.Account), client.ID,
                 client.PID);
  playBusy = false;
  mw->showMinimized();
  setPlayText(QString());
  setMsg(sentence(outcome.Sentence), colours::green);
  showClients();
}

void ui::setMsg(const QString& t, const QColor& colour) {
  QPalette palette = msg->palette();
  palette.setColor(QPalette::WindowText, colour);
  msg->setPalette(palette);
  msg->update();
  msg->setText(t);
}

// Ends a press that failed. playBusy must be cleared before refreshPlay, or PLAY would stay
// disabled and the player could not try again.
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
  app::InfoNote("play: game for user={} exited (client {}, err={}), {} still running",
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
    app::InfoNote("close: refused while a game client starts - minimised instead");
    mw->showMinimized();
    return false;
  }
  size_t n = app->Clients->Count();
  if (n == 0) return true;
  setMsg(tr("The launcher stays in the taskbar while the game runs."), colours::muted);
  app::InfoNote(
      "close: refused while {} game client(s) run - minimised instead, the heartbeats must keep "
      "going",
      n);
  mw->showMinimized();
  return false;
}

}  // namespace quelta::gui
