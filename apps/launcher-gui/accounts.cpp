// The saved accounts on the sign-in card: the account field's drop-down of this environment's
// saved accounts (the last used one, or --account, selected at start), Up and Down to step
// through them, Delete to forget one after a question, and the "Remember password" box. The
// keyring is reached only from tasks (app::Accounts), never from the window thread.
#include <QtCore/QStringListModel>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "app/accounts.hpp"
#include "app/clients.hpp"
#include "colours.hpp"
#include "language.hpp"
#include "maintenance.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Hands the keys of the watched widget to onKey; a key it takes goes no further.
class KeyTaker : public QObject {
 public:
  KeyTaker(std::function<bool(int)> onKey, QObject* parent) : QObject(parent), onKey_(std::move(onKey)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && onKey_(static_cast<QKeyEvent*>(event)->key())) return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool(int)> onKey_;
};

}  // namespace

void ui::addAccountWidgets(QBoxLayout* box) {
  // Alt+R ticks it; it takes no focus, so Tab still goes account, password, PLAY and Enter in
  // the edits still presses PLAY.
  remember = new QCheckBox;
  keepTranslated([this] {
    setFittedText(remember, tr("Remember password"), tr("Keep the password in the desktop's keyring (Alt+R)"));
  });
  remember->setFocusPolicy(Qt::NoFocus);
  auto* tick = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_R), mw);
  QObject::connect(tick, &QShortcut::activated, mw, [this] { remember->click(); });
  remember->setStyleSheet(
      QStringLiteral("QCheckBox { color: %1; }"
                     "QCheckBox::indicator { width: 11px; height: 11px; border: 1px solid %2; background-color: %3; }"
                     "QCheckBox::indicator:checked { background-color: %4; border-color: %4; }"
                     "QCheckBox:focus { color: %5; }")
          .arg(colours::muted.name(), colours::track.name(), colours::field.name(), colours::amber.name(),
               colours::bright.name()));
  box->addWidget(remember);
  QObject::connect(remember, &QCheckBox::clicked, mw, [this](bool on) { rememberClicked(on); });

  accountList = new QCompleter(new QStringListModel(mw), mw);
  accountList->setCaseSensitivity(Qt::CaseInsensitive);
  accountList->setCompletionMode(QCompleter::PopupCompletion);
  username->setCompleter(accountList);
  QObject::connect(accountList, qOverload<const QString&>(&QCompleter::activated), mw,
                   [this](const QString& name) { selectAccount(name); });
  QObject::connect(username, &QLineEdit::textEdited, mw, [this] { showAccountState(); });
  username->installEventFilter(new KeyTaker([this](int key) { return onAccountKey(key); }, mw));
  accountList->popup()->installEventFilter(new KeyTaker(
      [this](int key) {
        if (key != Qt::Key_Delete) return false;
        QModelIndex at = accountList->popup()->currentIndex();
        if (!at.isValid()) return false;
        accountList->popup()->hide();
        askToForget(at.data().toString());
        return true;
      },
      mw));
}

void ui::reloadAccounts() {
  savedAccounts = app::Accounts(*app).List();
  QStringList names;
  for (const auto& s : savedAccounts) names << text(s.Name);
  static_cast<QStringListModel*>(accountList->model())->setStringList(names);
}

void ui::selectStartAccount() {
  reloadAccounts();
  std::string name = startAccount.empty() ? app::Accounts(*app).LastUsed() : startAccount;
  if (!name.empty()) selectAccount(text(name));
}

const app::SavedAccount* ui::shownAccount() const {
  std::string key = app::accountKey(username->text().toStdString());
  for (const auto& s : savedAccounts)
    if (app::accountKey(s.Name) == key) return &s;
  return nullptr;
}

bool ui::hasSavedPassword() const {
  const app::SavedAccount* shown = shownAccount();
  return shown != nullptr && shown->RememberPassword && password->text().trimmed().isEmpty();
}

QString ui::passwordCue() const {
  const app::SavedAccount* shown = shownAccount();
  return shown != nullptr && shown->RememberPassword ? tr("Saved password") : tr("Password");
}

void ui::showAccountState() {
  const app::SavedAccount* shown = shownAccount();
  bool saved = shown != nullptr && shown->RememberPassword;
  password->setPlaceholderText(passwordCue());
  remember->setChecked(saved);
  refreshPlay();
}

void ui::selectAccount(const QString& name) {
  // The saved spelling, whatever letter case was typed.
  std::string key = app::accountKey(name.toStdString());
  QString shown = name;
  for (const auto& s : savedAccounts)
    if (app::accountKey(s.Name) == key) shown = text(s.Name);
  username->setText(shown);
  password->clear();
  showAccountState();
}

bool ui::onAccountKey(int key) {
  if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Delete) return false;
  if (savedAccounts.empty()) return false;
  if (key == Qt::Key_Delete) {
    // Delete at the end of a saved account's name has nothing to delete: it forgets the account.
    if (shownAccount() == nullptr || username->cursorPosition() != username->text().size()) return false;
    askToForget(text(shownAccount()->Name));
    return true;
  }
  int n = static_cast<int>(savedAccounts.size());
  int at = -1;
  if (const app::SavedAccount* shown = shownAccount()) at = static_cast<int>(shown - savedAccounts.data());
  int next = key == Qt::Key_Down ? (at + 1) % n : (at <= 0 ? n - 1 : at - 1);
  selectAccount(text(savedAccounts[next].Name));
  return true;
}

void ui::askToForget(const QString& name) {
  if (!confirm(mw, tr("Forget account"),
               tr("Forget the saved account %1? A saved password is removed from the keyring.").arg(name)))
    return;
  startTask([this, account = name.toStdString()](const Context& ctx) {
    Error err = app::Accounts(*app).Remove(ctx, account);
    post([this, account, err] {
      reloadAccounts();
      if (err) {
        setMsg(tr("Could not forget %1: %2").arg(text(account), text(err.text())), colours::red);
        return;
      }
      if (app::accountKey(username->text().toStdString()) == app::accountKey(account)) {
        username->clear();
        password->clear();
      }
      showAccountState();
      setMsg(tr("%1 is forgotten.").arg(text(account)), colours::muted);
    });
  });
}

void ui::rememberClicked(bool on) {
  const app::SavedAccount* shown = shownAccount();
  // Ticked, the password is saved at the next sign-in; unticked, a saved one goes now.
  if (on || shown == nullptr || !shown->RememberPassword) return;
  startTask([this, account = shown->Name](const Context& ctx) {
    auto forgotten = app::Accounts(*app).Add(ctx, account, false, std::nullopt);
    post([this] {
      reloadAccounts();
      showAccountState();
    });
    ignoreError(forgotten ? Error() : forgotten.error(), "the account stays as it was; the next sign-in tries again");
  });
}

void ui::showSaveNote(const app::SaveNote& note) {
  reloadAccounts();
  showAccountState();
  if (note.Sentence.empty()) return;
  msg->setText(msg->text() + QStringLiteral("\n") + sentence(note.Sentence));
}

}  // namespace quelta::gui
