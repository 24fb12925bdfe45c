/*
 * Lets the player change the game's and the launcher's options in one modal window. The
 * constructor first reads the stored state into members and then builds the widgets from it;
 * drop-downs are filled in the order of those lists, so a selected index leads back to its value.
 * Save gathers the widgets into one change, stores it, then handles packs, Wine settings and
 * language separately, and only then closes the window. The maintenance and diagnostics controls
 * bypass Save: they act at once, or set a flag and close the dialog so that the caller carries on
 * after the modal loop.
 */
#include "settings_dialog.hpp"

#include <QtGui/QScreen>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <optional>
#include <vector>

#include "app/diagnostics.hpp"
#include "app/language.hpp"
#include "app/options.hpp"
#include "app/servers.hpp"
#include "diagnostics_view.hpp"
#include "dialog_rows.hpp"
#include "formats.hpp"
#include "language.hpp"
#include "log_view.hpp"
#include "maintenance.hpp"
#include "theme.hpp"
#include "ui.hpp"
#include "widgets.hpp"
#include "wine_settings.hpp"

namespace quelta::gui {

namespace {

// Both modeLabel and parseMode use this separator, so a label that one writes can be read back by
// the other.
const QString times = QStringLiteral(" \u00D7 ");

QString text(const std::string& s) { return QString::fromStdString(s); }
// Texts from the manifest are shown as they are: no markup, no mnemonic.
QString plain(const std::string& s) { return text(s).replace('&', QStringLiteral("&&")); }

// 1920 and 1080 give "1920 × 1080". Save reads the resolution from this label, not from the list,
// so the format has to stay one that parseMode understands.
QString modeLabel(int width, int height) {
  return QString::number(width) + times + QString::number(height);
}

// "W × H" with both numbers above 0.
std::optional<app::DisplayResolution> parseMode(const QString& label) {
  // "1920 × 1080" splits into "1920" and "1080". An empty label, as from a drop-down without
  // items, gives a single part and so no mode.
  QStringList parts = label.split(times);
  if (parts.size() != 2) return std::nullopt;
  bool wOk = false;
  bool hOk = false;
  int w = parts[0].toInt(&wOk);
  int h = parts[1].toInt(&hOk);
  if (!wOk || !hOk || w <= 0 || h <= 0) return std::nullopt;
  return app::DisplayResolution{w, h};
}

// Two values are not percentages: -1 stands for automatic and 0 for the size in the ini file. Any
// other value is shown as it is, so 150 becomes "150%".
QString scaleLabel(int v) {
  if (v == -1) return ui::tr("Auto (for this screen)");
  if (v == 0) return ui::tr("As set in QXD9.ini");
  return QStringLiteral("%1%").arg(v);
}

// Plain text is set explicitly because a QLabel otherwise guesses and may render a text that looks
// like markup. The label has no parent until a layout takes it in.
QLabel* wrapping(const QString& s) {
  auto* l = new QLabel(s);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setMinimumSize(350, 30);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

// The object name lets code find the control without a pointer to it. As the box is not editable,
// its current text is one of its items, or empty when it has none.
QComboBox* dropDown(const char* name) {
  auto* c = new QComboBox;
  c->setObjectName(QLatin1String(name));
  c->setEditable(false);
  c->setMinimumWidth(150);
  return c;
}

// The margins are zero so that rows inside a group line up with the rows placed directly in the
// dialog.
QVBoxLayout* group(QWidget* w, int spacing) {
  auto* g = new QVBoxLayout(w);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(spacing);
  return g;
}

// The first index whose value is want; 0 when none is.
template <class List, class Value>
int indexOf(const List& list, const Value& want) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Value == want) return static_cast<int>(i);
  // With this fallback an unknown stored value shows the first entry, and Save then stores that
  // entry. For an empty list the drop-down stays at index -1, which chosenGraphics treats as no
  // choice.
  return 0;
}

// Holds a snapshot of the options beside the widgets that edit it. The snapshot stays as read,
// except for reshade_, so Save can tell what the player changed. Widgets belong to Qt's parent
// tree; the raw pointers here only refer to them.
class SettingsDialog : public QDialog {
 public:
  explicit SettingsDialog(ui& u);
  bool verifyAfterwards() const { return verify_; }
  // Puts the rows in a scroll area when the dialog is larger than the screen's free area:
  // Cancel and Save stay in sight, and the row that takes the focus scrolls into view.
  void fitScreen(const QSize& area);
  bool logAfterwards() const { return showLog_; }

 private:
  void capture();
  void build();
  QWidget* buildGraphics();
  QWidget* buildPacks();
  QWidget* buildServer();
  QWidget* buildDiagnostics();
  QComboBox* buildLanguage();
  bool saveLanguage();

  void reset();
  void serverChanged(int index);
  void save();
  app::GraphicsSettings chosenGraphics() const;
  std::optional<app::Environment> chosenServer() const;
  bool serverSwitched(const app::Environment& chosen);
  bool savePacks();
  void settingsBox(const QString& message) { tell(u_.mw, title(), message); }
  static QString title() { return ui::tr("Settings"); }

  ui& u_;

  // Read when the dialog opens.
  app::Options options_;
  app::DisplayMode mode_;
  std::vector<app::DisplayResolution> resolutions_;
  // Entry i is the value behind item i of scale_, with -1 for automatic.
  std::vector<int> scales_;
  // Has no control of its own: it carries the stored value through to Save, and only reset()
  // changes it.
  bool reshade_ = false;
  std::vector<app::PackInfo> packs_;
  std::vector<app::ServerChoice> servers_;

  QComboBox* resolution_ = nullptr;
  QCheckBox* fullscreen_ = nullptr;
  QComboBox* quality_ = nullptr;
  QComboBox* scale_ = nullptr;
  QCheckBox* vsync_ = nullptr;
  QComboBox* fps_ = nullptr;
  // Box i belongs to packs_[i]; savePacks relies on the equal order.
  std::vector<QCheckBox*> packBoxes_;
  QCheckBox* multi_ = nullptr;
  QComboBox* language_ = nullptr;
  // The language code stored when the dialog opened, against which saveLanguage compares the
  // choice.
  std::string languageShown_;
  QComboBox* server_ = nullptr;
  QLabel* serverText_ = nullptr;
  WineSection* wine_ = nullptr;
  // This flag and showLog_ are read by openSettings once the modal loop has ended; each is set
  // just before its button closes the dialog.
  bool verify_ = false;
  bool showLog_ = false;
  QWidget* rows_ = nullptr;
};

// capture() has to come before build(), which fills the widgets from what was read.
SettingsDialog::SettingsDialog(ui& u) : QDialog(u.mw), u_(u) {
  frameAsModal(this);
  setWindowTitle(title());
  capture();
  build();
}

// Takes the snapshot on which the whole dialog works. Nothing is read again while it is open,
// apart from the language and the debug switch, which their own builders fetch.
void SettingsDialog::capture() {
  options_ = app::ReadOptions(*u_.app);
  mode_ = options_.Display();
  resolutions_ = app::ResolutionChoices(mode_);

  const app::GraphicsInfo& graphics = options_.Graphics;
  scales_ = {-1};
  scales_.insert(scales_.end(), graphics.UIScales.begin(), graphics.UIScales.end());
  const int scale = graphics.Settings.UIAuto ? -1 : graphics.Settings.UIScale;
  // A stored size that is not among the offered ones is put in front, so that it can be shown and
  // Save does not replace it. With 100 and 150 on offer and 130 stored, the list becomes 130, -1,
  // 100, 150.
  if (std::find(scales_.begin(), scales_.end(), scale) == scales_.end())
    scales_.insert(scales_.begin(), scale);
  reshade_ = graphics.Settings.ReShade;

  packs_ = u_.app->OptionalPacks();

  servers_ = app::ServerChoices();
}

// Creates the rows from top to bottom and collects the controls for the Tab order on the way.
// Cancel and Save go into the outer layout, not into rows_, so that fitScreen can make the rows
// scroll without them.
void SettingsDialog::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(14, 12, 14, 12);
  outer->setSpacing(8);
  setMinimumWidth(300);
  // The rows, above Cancel and Save; on a screen too small for them they scroll (fitScreen).
  rows_ = new QWidget;
  rows_->setObjectName(QStringLiteral("rows"));
  auto* top = new QVBoxLayout(rows_);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(8);
  outer->addWidget(rows_, 1);
  std::vector<QWidget*> focusOrder;

  top->addWidget(caption(ui::tr("GAME")));
  resolution_ = dropDown("resolution");
  for (const auto& r : resolutions_) resolution_->addItem(modeLabel(r.Width, r.Height));
  // When the current mode is not in the list, the first item stays selected, since Qt selects the
  // first one added to an empty drop-down.
  for (size_t i = 0; i < resolutions_.size(); ++i)
    if (resolutions_[i].Width == mode_.Width && resolutions_[i].Height == mode_.Height)
      resolution_->setCurrentIndex(static_cast<int>(i));
  top->addLayout(row(ui::tr("Resolution"), resolution_));
  fullscreen_ = new QCheckBox;
  fullscreen_->setObjectName(QStringLiteral("fullscreen"));
  fullscreen_->setChecked(mode_.Fullscreen);
  top->addLayout(row(ui::tr("Fullscreen"), fullscreen_));
  focusOrder.insert(focusOrder.end(), {resolution_, fullscreen_});

  QWidget* graphics = buildGraphics();
  top->addWidget(graphics);
  // The group is built even when graphics options are unavailable and is merely hidden: the Tab
  // order below still uses its widgets. save() checks the same flag before it reads them.
  graphics->setVisible(options_.Graphics.Available);
  focusOrder.insert(focusOrder.end(), {quality_, scale_, vsync_, fps_});
  // The button is local to buildGraphics, so it is looked up by its object name; the two strings
  // have to stay equal.
  focusOrder.push_back(graphics->findChild<QPushButton*>(QStringLiteral("reset")));

  if (!packs_.empty()) top->addWidget(buildPacks());
  // Stays empty when there are no packs, and then adds nothing.
  focusOrder.insert(focusOrder.end(), packBoxes_.begin(), packBoxes_.end());

  multi_ = new QCheckBox;
  multi_->setObjectName(QStringLiteral("multi"));
  multi_->setChecked(u_.multi);
  top->addLayout(row(ui::tr("Multiple game clients"), multi_));
  top->addLayout(row(ui::tr("Language"), buildLanguage()));

  top->addWidget(caption(ui::tr("MAINTENANCE")));
  auto* verify = button(ui::tr("Verify && repair..."), "verify", 118);
  auto* clean = button(ui::tr("Remove unused..."), "clean", 118);
  auto* uninstall = button(ui::tr("Uninstall game..."), "uninstall", 118);
  QHBoxLayout* actions = rowLayout();
  actions->addWidget(verify);
  actions->addWidget(clean);
  actions->addStretch();
  top->addLayout(actions);
  QHBoxLayout* last = rowLayout();
  last->addWidget(uninstall);
  // Offered while the last update run could not write to the game folder.
  QPushButton* access = nullptr;
  if (!u_.blockedFolder.empty()) {
    access = button(ui::tr("Repair access..."), "repairAccess", 118);
    access->setToolTip(ui::tr("Cannot write to %1").arg(text(u_.blockedFolder)));
    last->addWidget(access);
    connect(access, &QPushButton::clicked, this, [this] { doRepairAccess(u_, this); });
  }
  last->addStretch();
  top->addLayout(last);
  // accept() only closes the dialog and does not run save(). The check itself starts after the
  // modal loop, from openSettings.
  connect(verify, &QPushButton::clicked, this, [this] {
    verify_ = true;
    accept();
  });
  connect(clean, &QPushButton::clicked, this, [this] { doClean(u_, this); });
  connect(uninstall, &QPushButton::clicked, this, [this] { doUninstall(u_, this); });
  QWidget* diagnostics = buildDiagnostics();
  top->addWidget(diagnostics);
  focusOrder.insert(focusOrder.end(), {multi_, language_, verify, clean, uninstall});
  if (access != nullptr) focusOrder.push_back(access);
  for (const char* name : {"showLog", "exportDiagnostics", "debugLog"})
    focusOrder.push_back(diagnostics->findChild<QWidget*>(QLatin1String(name)));

  wine_ = new WineSection(u_, this);
  top->addWidget(wine_);
  focusOrder.insert(focusOrder.end(), wine_->focusOrder().begin(), wine_->focusOrder().end());

  if (options_.ServerShown) {
    top->addWidget(buildServer());
    focusOrder.push_back(server_);
  }
  // Takes up spare height, so the rows stay together at the top.
  top->addStretch();

  auto* cancel = button(ui::tr("Cancel"), "cancel");
  auto* save = button(ui::tr("Save"), "save");
  // Enter triggers Save when no other button has the focus.
  save->setDefault(true);
  QHBoxLayout* bottom = rowLayout();
  bottom->addStretch();
  bottom->addWidget(cancel);
  bottom->addWidget(save);
  outer->addLayout(bottom);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The local button hides the method of the same name, hence the explicit this.
  connect(save, &QPushButton::clicked, this, [this] { this->save(); });
  focusOrder.insert(focusOrder.end(), {cancel, save});

  // Links each control to the one before it: for a, b, c the calls are (a, b) and (b, c).
  // setTabOrder needs both widgets in the same window, so this waits until all rows are in their
  // layouts.
  for (size_t i = 1; i < focusOrder.size(); ++i)
    QWidget::setTabOrder(focusOrder[i - 1], focusOrder[i]);
  resolution_->setFocus();
}

// Fills each drop-down in the order of its list and selects the stored value. chosenGraphics goes
// the other way, from index to value, so items must not be sorted or filtered here alone.
QWidget* SettingsDialog::buildGraphics() {
  auto* w = new QWidget;
  QVBoxLayout* g = group(w, 8);
  const app::GraphicsSettings& s = options_.Graphics.Settings;

  quality_ = dropDown("quality");
  for (const auto& q : options_.Graphics.Qualities) quality_->addItem(sentence(q.Label));
  quality_->setCurrentIndex(indexOf(options_.Graphics.Qualities, s.Quality));
  quality_->setToolTip(ui::tr("Smoother edges and sharper textures; higher costs FPS"));
  g->addLayout(row(ui::tr("Picture quality"), quality_));

  scale_ = dropDown("uiScale");
  for (int v : scales_) scale_->addItem(scaleLabel(v));
  const int current = s.UIAuto ? -1 : s.UIScale;
  // capture() made sure that the current value is in scales_, so the search finds it and the
  // distance is a valid index.
  scale_->setCurrentIndex(
      static_cast<int>(std::find(scales_.begin(), scales_.end(), current) - scales_.begin()));
  scale_->setToolTip(ui::tr("Bigger menus and text; capped on small screens (1080p: 180%)"));
  g->addLayout(row(ui::tr("Interface size"), scale_));

  vsync_ = new QCheckBox;
  vsync_->setObjectName(QStringLiteral("vsync"));
  vsync_->setChecked(s.VSync);
  vsync_->setToolTip(ui::tr("No tearing; FPS limited to the refresh rate"));
  g->addLayout(row(ui::tr("Sync to monitor"), vsync_));

  fps_ = dropDown("fpsCounter");
  for (const auto& f : options_.Graphics.FpsCounters) fps_->addItem(sentence(f.Label));
  fps_->setCurrentIndex(indexOf(options_.Graphics.FpsCounters, s.FpsCounter));
  fps_->setToolTip(ui::tr(
      "Compact: the number at your portrait; Detailed: FPS, Hz and VSync (in game: Ctrl+Alt+F)"));
  g->addLayout(row(ui::tr("FPS counter"), fps_));

  auto* reset = button(ui::tr("Reset"), "reset");
  reset->setToolTip(
      ui::tr("Low quality, no sync, no FPS counter, ReShade off; interface size stays"));
  connect(reset, &QPushButton::clicked, this, [this] { this->reset(); });
  g->addLayout(row(ui::tr("Graphics defaults"), reset));
  return w;
}

// Makes one box and one description per pack, such as a size followed by " - " and the text;
// without a description only the size is shown. The boxes are added in the order of packs_.
QWidget* SettingsDialog::buildPacks() {
  auto* w = new QWidget;
  QVBoxLayout* g = group(w, 4);
  for (const auto& pack : packs_) {
    auto* box = new QCheckBox(plain(pack.Name));
    box->setObjectName(text("pack:" + pack.ID));
    box->setChecked(pack.Enabled);
    std::string about = fmtBytes(pack.Size);
    if (!pack.Description.empty()) about += " - " + pack.Description;
    g->addWidget(box);
    g->addWidget(wrapping(text(about)));
    packBoxes_.push_back(box);
  }
  return w;
}

// The log, the diagnostics and the debug lines' switch. They act at once, like the
// maintenance buttons; the log view is a window of its own beside the main window, so the
// dialog makes way for it.
QWidget* SettingsDialog::buildDiagnostics() {
  auto* w = new QWidget;
  QVBoxLayout* g = group(w, 8);
  auto* showLog = button(ui::tr("Show log..."), "showLog", 118);
  auto* exportDiag = button(ui::tr("Export diagnostics..."), "exportDiagnostics", 118);
  QHBoxLayout* buttons = rowLayout();
  buttons->addWidget(showLog);
  buttons->addWidget(exportDiag);
  buttons->addStretch();
  g->addLayout(buttons);
  auto* debugLog = new QCheckBox;
  debugLog->setObjectName(QStringLiteral("debugLog"));
  // Set before the signal is connected, so that showing the stored state does not write it again.
  debugLog->setChecked(app::DebugLogChosen(*u_.app));
  g->addLayout(row(ui::tr("Debug lines in the log"), debugLog));
  connect(showLog, &QPushButton::clicked, this, [this] {
    showLog_ = true;
    accept();
  });
  connect(exportDiag, &QPushButton::clicked, this, [this] { exportDiagnostics(u_, this); });
  connect(debugLog, &QCheckBox::toggled, this, [this](bool on) {
    if (Error err = app::SetDebugLog(*u_.app, on))
      tell(u_.mw, ui::tr("Settings"), sentence(app::SettingFailureText(err)));
  });
  return w;
}

// The languages by their own names, the player's choice selected; it takes effect on Save.
QComboBox* SettingsDialog::buildLanguage() {
  language_ = dropDown("language");
  languageShown_ = app::ChosenLanguage(*u_.app);
  for (const OfferedLanguage& l : offeredLanguages()) {
    const QString code = QString::fromLatin1(l.code);
    // An entry with an empty code is the system's language, whose name is translated; the others
    // keep their own names. The code travels as item data, so Save does not depend on the visible
    // text.
    language_->addItem(code.isEmpty() ? ui::tr(l.name) : QString::fromUtf8(l.name), code);
    if (l.code == languageShown_) language_->setCurrentIndex(language_->count() - 1);
  }
  return language_;
}

// True when another language was stored.
bool SettingsDialog::saveLanguage() {
  const std::string chosen = language_->currentData().toString().toStdString();
  // False covers both an unchanged choice and a failed store. In either case save() must not apply
  // a new language.
  if (chosen == languageShown_) return false;
  if (Error err = app::ChooseLanguage(*u_.app, chosen)) {
    settingsBox(sentence(app::SettingFailureText(err)));
    return false;
  }
  app::InfoNote("language: {}", chosen.empty() ? "the system's" : chosen);
  return true;
}

QWidget* SettingsDialog::buildServer() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("serverGroup"));
  QVBoxLayout* g = group(w, 8);
  g->addWidget(caption(ui::tr("SERVER")));
  server_ = dropDown("server");
  int selected = 0;
  for (size_t i = 0; i < servers_.size(); ++i) {
    server_->addItem(sentence(servers_[i].Label));
    // When the stored server is not among the choices, the first one is selected.
    if (servers_[i].Environment == options_.Server) selected = static_cast<int>(i);
  }
  server_->setCurrentIndex(selected);
  g->addLayout(row(ui::tr("Server"), server_));
  serverText_ = wrapping(QString());
  serverText_->setObjectName(QStringLiteral("serverDescription"));
  g->addWidget(serverText_);
  // Called by hand because the signal is connected only afterwards; without it the description
  // would stay empty until the player picks another server.
  serverChanged(selected);
  connect(server_, &QComboBox::currentIndexChanged, this,
          [this](int index) { serverChanged(index); });
  return w;
}

// Changes only the controls and reshade_; nothing is stored before Save. The interface size is
// left alone on purpose, as the button's tooltip promises.
void SettingsDialog::reset() {
  const app::GraphicsSettings& d = options_.Graphics.Defaults;
  quality_->setCurrentIndex(indexOf(options_.Graphics.Qualities, d.Quality));
  vsync_->setChecked(d.VSync);
  fps_->setCurrentIndex(indexOf(options_.Graphics.FpsCounters, d.FpsCounter));
  reshade_ = false;
}

void SettingsDialog::serverChanged(int index) {
  if (serverText_ == nullptr || server_ == nullptr) return;
  // A drop-down reports -1 when nothing is selected. The sign is checked first, because as size_t
  // a negative index would turn into a huge number.
  if (index < 0 || static_cast<size_t>(index) >= servers_.size()) return;
  serverText_->setText(sentence(servers_[static_cast<size_t>(index)].Description));
}

// Stores the parts in turn and carries on after a failure, which is reported in its own message.
// Whatever replaces or closes windows comes at the end: first the dialog closes, then the language
// is applied, then an update or a restart begins.
void SettingsDialog::save() {
  app::OptionsChange change;
  // The switch is sent only when it differs from the running launcher's state, so an untouched box
  // stores nothing.
  const bool multiChanged = multi_->isChecked() != u_.multi;
  if (multiChanged) change.MultiClient = multi_->isChecked();
  if (options_.Graphics.Available) change.Graphics = chosenGraphics();
  // Without a readable resolution the fullscreen choice is left out too: both are sent together or
  // not at all.
  if (auto mode = parseMode(resolution_->currentText())) {
    change.Resolution = *mode;
    change.Fullscreen = fullscreen_->isChecked();
  }
  change.RewriteSettingsFile = true;
  change.Server = chosenServer();

  app::OptionsSaved saved = app::SaveOptions(*u_.app, change);
  bool multiSaved = true;
  for (const auto& failure : saved.Failures) {
    if (failure.Part == app::OptionsPart::MultiClient) multiSaved = false;
    settingsBox(sentence(app::FailureText(failure)));
  }
  // The launcher's own state follows only after a successful store; otherwise it would differ from
  // what the next start reads.
  if (multiChanged && multiSaved) u_.multi = multi_->isChecked();
  // change.Server is empty while the server section is hidden, so it is read only after
  // SaveOptions reports a stored server.
  const bool restartDue = saved.ServerStored && serverSwitched(*change.Server);
  const bool packsChanged = savePacks();
  wine_->save(title());
  const bool languageChanged = saveLanguage();
  u_.refreshPlay();
  accept();
  if (languageChanged) applyLanguage(*u_.app);
  // A restart closes the main window, so no update run is started just before it.
  if (packsChanged && !restartDue) startPackUpdate(u_);
  // Stays last because on success it closes the main window.
  if (restartDue) restart(u_);
}

// Starts from the stored settings and overwrites what the controls show, so fields without a
// control keep their values.
app::GraphicsSettings SettingsDialog::chosenGraphics() const {
  const app::GraphicsInfo& graphics = options_.Graphics;
  app::GraphicsSettings s = graphics.Settings;
  auto chosen = [](const QComboBox* c, size_t count) -> std::optional<size_t> {
    int i = c->currentIndex();
    // With an empty drop-down there is no valid index, and the stored value is kept.
    if (i < 0 || static_cast<size_t>(i) >= count) return std::nullopt;
    return static_cast<size_t>(i);
  };
  if (auto i = chosen(quality_, graphics.Qualities.size()))
    s.Quality = graphics.Qualities[*i].Value;
  if (auto i = chosen(scale_, scales_.size())) {
    // Choosing automatic leaves the stored number as it was. With -1, 100, 150 in the list, index
    // 2 gives UIAuto false and UIScale 150, while index 0 only sets UIAuto.
    s.UIAuto = scales_[*i] == -1;
    if (!s.UIAuto) s.UIScale = scales_[*i];
  }
  s.VSync = vsync_->isChecked();
  if (auto i = chosen(fps_, graphics.FpsCounters.size()))
    s.FpsCounter = graphics.FpsCounters[*i].Value;
  s.ReShade = reshade_;
  return s;
}

// Nothing when the server section is not shown; "production" when no choice is selected.
std::optional<app::Environment> SettingsDialog::chosenServer() const {
  if (!options_.ServerShown || server_ == nullptr) return std::nullopt;
  const int index = server_->currentIndex();
  return index >= 0 && static_cast<size_t>(index) < servers_.size()
             ? servers_[static_cast<size_t>(index)].Environment
             : app::Production;
}

// After another server was stored: whether the launcher restarts into it now.
bool SettingsDialog::serverSwitched(const app::Environment& chosen) {
  const QString name = sentence(app::DescribeServer(chosen).Name);
  // A restart closes this window, so it is offered only while no update, game start or busy client
  // would be cut off. Otherwise the player is asked to restart later; the server is already stored
  // by then.
  if (!u_.updating && !u_.playBusy && !clientsBusy(u_)) {
    settingsBox(ui::tr("The launcher will restart to switch to the %1.").arg(name));
    return true;
  }
  settingsBox(ui::tr("Restart the launcher to switch to the %1.").arg(name));
  return false;
}

bool SettingsDialog::savePacks() {
  bool changed = false;
  for (size_t i = 0; i < packs_.size() && i < packBoxes_.size(); ++i) {
    const app::PackInfo& pack = packs_[i];
    const bool on = packBoxes_[i]->isChecked();
    // Unchanged packs are passed over before the checks below, so their messages appear only for a
    // pack the player really wants to switch.
    if (on == pack.Enabled) continue;
    // The same two flags decide in startPackUpdate whether a run may begin; a switch made now
    // could not be followed by its update.
    if (u_.updating || !u_.updateDone) {
      settingsBox(ui::tr("Wait for the update to finish, then change %1.").arg(text(pack.Name)));
      return false;
    }
    if (maintenanceBlocked(u_, text(pack.Name))) return false;
    if (Error err = app::SwitchPack(*u_.app, pack.ID, on)) {
      settingsBox(sentence(app::SettingFailureText(err)));
      // One pack that cannot be switched does not keep the next ones from being tried.
      continue;
    }
    app::InfoNote("optional: {} = {}", pack.ID, on);
    changed = true;
  }
  return changed;
}

// Has to run before the dialog is placed and shown, as it changes its minimum width and fixes its
// height. A dialog that already fits is left untouched.
void SettingsDialog::fitScreen(const QSize& area) {
  // Before it is first shown the window manager's frame is not known: room for a title bar.
  const int frame = frameGeometry().height() - geometry().height();
  // On a free area 768 high, with the frame still unknown, 736 remain for the content.
  const int room = area.height() - (frame > 0 ? frame : 32);
  const QSize wanted = sizeHint();
  if (wanted.height() <= room && wanted.width() <= area.width()) return;
  auto* outer = static_cast<QVBoxLayout*>(layout());
  // Measured before the rows move into the scroll area, whose own size hint does not have to match
  // their full width.
  const int rowsWidth = rows_->sizeHint().width();
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("rowsScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  delete outer->replaceWidget(rows_, scroll);  // the rows' old layout item
  // The scroll area takes ownership of the rows here; rows_ stays valid as long as the dialog
  // does.
  scroll->setWidget(rows_);
  const QMargins margins = outer->contentsMargins();
  const int widest = area.width() - margins.left() - margins.right();
  // The vertical bar takes width from the rows, so it is added. Example: rows 400, bar 16, margins
  // 14 each and an area 800 wide give widest 772 and needed 416; the sideways bar stays off and
  // the dialog becomes at least 444 wide.
  const int needed = rowsWidth + scroll->verticalScrollBar()->sizeHint().width();
  // Sideways only on a screen narrower than the rows.
  scroll->setHorizontalScrollBarPolicy(needed <= widest ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  scroll->setMinimumWidth(std::min(needed, widest));
  // The toolkit sizes a window to two thirds of the screen at most: the rows need their width.
  setMinimumWidth(std::max(minimumWidth(), scroll->minimumWidth() + margins.left() + margins.right()));
  setFixedHeight(std::min(room, wanted.height()));
  // Tab, Shift+Tab and the arrow keys move the focus; the control it lands on comes into view
  // whole (not only its text cursor, as ensureWidgetVisible would), with a little of its
  // neighbours.
  connect(qApp, &QApplication::focusChanged, scroll, [this, scroll](QWidget*, QWidget* now) {
    // The signal comes for the whole application: the focus may go to Cancel, to another window
    // or, with a null pointer, to nothing. The connection ends with the scroll area, which is its
    // context object.
    if (now == nullptr || !rows_->isAncestorOf(now)) return;
    const QPoint centre = now->mapTo(rows_, now->rect().center());
    // The margins count from the centre: a control 20 high gets 34 on either side, which is its
    // own half plus 24.
    scroll->ensureVisible(centre.x(), centre.y(), now->width() / 2, now->height() / 2 + 24);
  });
}

// Centred over the main window, within the main window's screen.
void placeOver(QDialog& dialog, const QWidget* owner) {
  // Sizes the dialog first, since both centring and the limits below depend on its final size.
  dialog.adjustSize();
  const QScreen* screen = owner->screen();
  // adjustSize keeps a window to two thirds of the screen's width; a longer translation may
  // take the rest.
  if (screen != nullptr && dialog.width() < dialog.sizeHint().width())
    dialog.resize(std::min(dialog.sizeHint().width(), screen->availableGeometry().width()), dialog.height());
  QRect r(QPoint(0, 0), dialog.size());
  r.moveCenter(owner->frameGeometry().center());
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    // QRect's right edge is left + width - 1, hence the + 1: with an area from 0 to 1919 and a
    // width of 500 the largest left is 1420. The inner max keeps the upper limit from falling
    // below the lower one, which std::clamp does not allow; a dialog wider than the area then
    // starts at its left edge.
    r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height() + 1)));
  }
  dialog.move(r.topLeft());
}

}  // namespace

void startPackUpdate(ui& u) {
  if (!u.updateDone || u.updating) return;
  // Both flags are set before the task starts, so a second call returns at the check above, and
  // refreshPlay already sees the run as going on.
  u.updateDone = false;
  u.updating = true;
  u.refreshPlay();
  u.status->setText(ui::tr("Checking for updates..."));
  u.startUpdate(false);
}

void restart(ui& u) {
  // On failure the main window stays open and the player can go on; the stored server is used at
  // the next start.
  if (Error err = app::Restart()) {
    app::InfoNote("env: restart failed: {}", err.text());
    tell(u.mw, ui::tr("Settings"), ui::tr("The server changes when you restart the launcher."));
    return;
  }
  app::InfoNote("env: restarted into the new environment, closing");
  u.mw->close();
}

void openSettings(ui& u) {
  SettingsDialog dialog(u);
  // The order matters: fitScreen sets the size limits that placeOver then works with.
  if (const QScreen* screen = u.mw->screen()) dialog.fitScreen(screen->availableGeometry().size());
  placeOver(dialog, u.mw);
  dialog.exec();
  // exec() returns once the dialog is closed, but the object still lives, so its flags can be
  // read. Each of the two buttons closes the dialog, so at most one flag is set.
  if (dialog.verifyAfterwards()) startVerify(u);
  if (dialog.logAfterwards()) openLogView(u);
}

}  // namespace quelta::gui
