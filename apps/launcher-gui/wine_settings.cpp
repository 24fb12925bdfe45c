/*
 * Builds the settings dialog's Wine controls and writes back what the user changed. The
 * constructor reads the runners and the stored settings once, fills the widgets from them and
 * wires the tool buttons. Pressing a tool acts straight away and its outcome goes through runTool,
 * while the runner and wrapper choices stay in the widgets until save is called. There they are
 * compared with what the constructor read, and only differences are written.
 */
#include "wine_settings.hpp"

#include <QtGui/QStandardItemModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include "dialog_rows.hpp"
#include "maintenance.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The two-argument arg() fills both places in one pass, so a "%2" inside a runner's name is not
// taken for a place to fill.
QString runnerLabel(const app::WineRunner& r) {
  if (!r.usable()) return ui::tr("%1 (broken)").arg(text(r.Name));
  return QStringLiteral("%1 (%2)").arg(text(r.Name), text(r.Version));
}

// Returns the pointer with its own type, so a widget can be made, named and assigned in one
// expression.
template <class W>
W* named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}

// An option row whose controls follow.
QHBoxLayout* controlsRow(const QString& title, std::initializer_list<QWidget*> controls) {
  // Needs at least one control, since the first is read without a check. Each further one is
  // inserted before the layout's last item, so whatever row put at the end stays there and the
  // controls keep the order given.
  QHBoxLayout* r = row(title, *controls.begin());
  for (auto it = controls.begin() + 1; it != controls.end(); ++it) r->insertWidget(r->count() - 1, *it);
  return r;
}

QSpinBox* sizeBox(const char* name, int value) {
  auto* s = named(new QSpinBox, name);
  // The range comes before the value: a new spin box stops at 99, so a stored 1280 would be cut
  // down to that. The minimum, 0, is shown as "auto".
  s->setRange(0, wine::MaxScopeSize);
  s->setSpecialValueText(ui::tr("auto"));
  s->setValue(value);
  return s;
}

}  // namespace

WineSection::WineSection(ui& u, QWidget* dialog) : u_(u), dialog_(dialog) {
  auto* g = new QVBoxLayout(this);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(8);
  g->addWidget(caption(ui::tr("WINE")));

  // A failed read leaves an empty list or default settings, so the section still opens.
  runners_ = app::ListWineRunners(*u_.app).value_or(app::WineRunners{});
  stored_ = app::LoadWineSettings(*u_.app).value_or(app::WineSettings{});
  runner_ = named(new QComboBox, "wineRunner");
  runner_->setMinimumWidth(150);
  auto* model = qobject_cast<QStandardItemModel*>(runner_->model());
  // One item is added per runner, in order, so an item's index is also its index in
  // runners_.Runners; save relies on this. A broken runner stays listed but can't be picked, and
  // its tooltip gives the reason.
  for (size_t i = 0; i < runners_.Runners.size(); ++i) {
    const auto& r = runners_.Runners[i];
    runner_->addItem(runnerLabel(r));
    if (!r.usable()) {
      model->item(static_cast<int>(i))->setEnabled(false);
      runner_->setItemData(static_cast<int>(i), text(r.Broken.text()), Qt::ToolTipRole);
    }
    if (r.Name == runners_.Chosen) runner_->setCurrentIndex(static_cast<int>(i));
  }
  g->addLayout(row(ui::tr("Wine runner"), runner_));

  // Filled in the order the controls are laid out, which becomes the Tab order.
  focus_ = {runner_};
  auto* winecfg = button(ui::tr("Wine settings..."), "winecfg");
  auto* stop = button(ui::tr("Stop Wine"), "stopWine");
  auto* reset = button(ui::tr("Reset prefix..."), "resetPrefix");
  reset->setToolTip(ui::tr("Moves the prefix aside to a dated backup; the next start makes a new one"));
  QHBoxLayout* tools = rowLayout();
  for (auto* b : {winecfg, stop, reset}) tools->addWidget(b);
  tools->addStretch();
  g->addLayout(tools);
  focus_.insert(focus_.end(), {winecfg, stop, reset});
  // The tool runs while the arguments are evaluated; runTool only reports the result. With no text
  // for success, an opened winecfg brings up no message.
  connect(winecfg, &QPushButton::clicked, this, [this] { runTool({}, app::OpenWinecfg(*u_.app, false)); });
  connect(stop, &QPushButton::clicked, this,
          [this] { runTool(ui::tr("Wine has been stopped."), app::StopWinePrefix(*u_.app)); });
  connect(reset, &QPushButton::clicked, this, [this] { resetPrefix(); });

  gamemode_ = named(new QCheckBox(ui::tr("GameMode")), "gamemode");
  mangohud_ = named(new QCheckBox(ui::tr("MangoHud")), "mangohud");
  gamescope_ = named(new QCheckBox(ui::tr("gamescope")), "gamescope");
  gamemode_->setChecked(stored_.GameMode);
  mangohud_->setChecked(stored_.MangoHud);
  gamescope_->setChecked(stored_.Scope.On);
  width_ = sizeBox("gamescopeWidth", stored_.Scope.Width);
  height_ = sizeBox("gamescopeHeight", stored_.Scope.Height);
  g->addLayout(controlsRow(ui::tr("Start the game under"),
                  {gamemode_, mangohud_, gamescope_, width_, new QLabel(QStringLiteral("\u00D7")), height_}));
  auto sizeShown = [this] {
    width_->setEnabled(gamescope_->isChecked());
    height_->setEnabled(gamescope_->isChecked());
  };
  connect(gamescope_, &QCheckBox::toggled, this, sizeShown);
  // Called once by hand because toggled fires only on a change, and the stored state was set
  // before the connection was made.
  sizeShown();

  focus_.insert(focus_.end(), {gamemode_, mangohud_, gamescope_, width_, height_});
  wrapper_ = named(new QPlainTextEdit, "ownWrapper");
  // Without this, Tab would type a tab character and keep the focus in the box.
  wrapper_->setTabChangesFocus(true);
  focus_.push_back(wrapper_);
  wrapper_->setPlaceholderText(ui::tr("One argument a line, e.g. taskset, -c, 2-5"));
  wrapper_->setToolTip(ui::tr("Each line is passed as one argument, exactly as written"));
  QStringList lines;
  for (const auto& arg : stored_.Wrapper) lines << text(arg);
  wrapper_->setPlainText(lines.join('\n'));
  wrapper_->setFixedHeight(3 * wrapper_->fontMetrics().lineSpacing() + 12);
  g->addLayout(row(ui::tr("Own wrapper"), wrapper_));
}

void WineSection::runTool(const QString& done, Error err) {
  if (err) tell(dialog_, ui::tr("Wine"), ui::tr("Wine could not do it: %1").arg(text(err.text())));
  else if (!done.isEmpty()) tell(dialog_, ui::tr("Wine"), done);
}

void WineSection::resetPrefix() {
  if (!confirm(dialog_, ui::tr("Wine"),
               ui::tr("Move the Wine prefix aside and start with a new one? Nothing is deleted: the old one is kept "
                      "as a dated backup beside it.")))
    return;
  // The success message needs the backup's path, so it is told here; only a failure goes through
  // runTool.
  auto backup = app::ResetWinePrefix(*u_.app);
  if (!backup) return runTool({}, backup.error());
  tell(dialog_, ui::tr("Wine"), ui::tr("The prefix was moved to %1. The next start makes a new one.").arg(text(*backup)));
}

void WineSection::save(const QString& title) {
  int index = runner_->currentIndex();
  // The index is -1 when no runner was found. A runner that can't be stored is told, and the
  // wrappers below are still saved.
  if (index >= 0 && static_cast<size_t>(index) < runners_.Runners.size()) {
    const auto& chosen = runners_.Runners[static_cast<size_t>(index)];
    if (chosen.Name != runners_.Chosen)
      if (auto used = app::UseWineRunner(*u_.app, chosen.Name); !used)
        tell(u_.mw, title, ui::tr("Could not save the Wine runner: %1").arg(text(used.error().text())));
  }
  std::vector<std::string> own;
  // Empty lines are dropped but blanks within a line are kept: "taskset", "-c", "", "2-5" on four
  // lines gives three arguments.
  for (const QString& line : wrapper_->toPlainText().split('\n'))
    if (!line.isEmpty()) own.push_back(line.toStdString());
  const wine::Gamescope scope{.On = gamescope_->isChecked(), .Width = width_->value(), .Height = height_->value()};
  // The sizes count even while gamescope is off, so they are kept for when it is turned on again.
  const bool same = gamemode_->isChecked() == stored_.GameMode && mangohud_->isChecked() == stored_.MangoHud &&
                    scope.On == stored_.Scope.On && scope.Width == stored_.Scope.Width &&
                    scope.Height == stored_.Scope.Height && own == stored_.Wrapper;
  if (same) return;
  // Sets just these four parts of the settings it is handed and leaves the rest of them as they
  // are.
  Error err = app::ChangeWineSettings(*u_.app, [&](app::WineSettings& s) {
    s.GameMode = gamemode_->isChecked();
    s.MangoHud = mangohud_->isChecked();
    s.Scope = scope;
    s.Wrapper = own;
  });
  if (err) tell(u_.mw, title, ui::tr("Could not save the Wine settings: %1").arg(text(err.text())));
}

}  // namespace quelta::gui
