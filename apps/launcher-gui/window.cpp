// Building the main window: the widget tree with its sizes, margins, fonts and colours, the
// frosted cards, the links and the keyboard order.
#include <QtCore/QTimer>
#include <QtGui/QIcon>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <cmath>

#include "app/system.hpp"
#include "colours.hpp"
#include "language.hpp"
#include "links.hpp"
#include "theme.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

namespace {

constexpr double defaultPoints = 9;

// Sizes are given in points at 96 dots per inch; the device pixel ratio alone scales them.
QFont fontOf(double points, bool bold = false) {
  QFont font;
  // 96 dots per inch over 72 points per inch is 4/3: 9 points give 12 pixels, 8 give 10.67,
  // rounded to 11, and 7 give 9.33, rounded to 9. A pixel size keeps the system's text DPI out of
  // it.
  font.setPixelSize(static_cast<int>(std::lround(points * 4.0 / 3.0)));
  font.setBold(bold);
  return font;
}

void setTextColour(QWidget* w, const QColor& colour) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::WindowText, colour);
  w->setPalette(palette);
}

// Plain text whatever it holds: news titles, server messages and file names are shown as
// written, never as markup.
template <class Label = QLabel>
Label* label(const QString& text, const QColor& colour, double points, bool bold = false) {
  auto* l = new Label(text);
  l->setTextFormat(Qt::PlainText);
  setTextColour(l, colour);
  l->setFont(fontOf(points, bold));
  return l;
}

template <class Layout>
Layout* boxOf(QWidget* w, int left, int top, int right, int bottom, int spacing) {
  // The constructor installs the layout on w, which then owns it. Widgets added through it become
  // children of w, so deleting the window deletes the whole tree.
  auto* layout = new Layout(w);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(spacing);
  return layout;
}

QLineEdit* edit(bool masked) {
  auto* e = new QLineEdit;
  if (masked) e->setEchoMode(QLineEdit::Password);
  e->setFont(fontOf(defaultPoints));
  e->setFrame(false);
  // The focused field's border is twice as wide, its padding one less: the text stays put.
  e->setStyleSheet(
      QStringLiteral("QLineEdit { color: %1; background-color: %2; border: 1px solid %3; "
                     "padding: 2px 4px; selection-background-color: %4; selection-color: %5; }"
                     "QLineEdit:focus { border: 2px solid %4; padding: 1px 3px; }")
          .arg(colours::bright.name(), colours::field.name(), colours::track.name(),
               colours::amber.name(), colours::playText.name()));
  QPalette palette = e->palette();
  palette.setColor(QPalette::PlaceholderText, colours::muted);
  e->setPalette(palette);
  return e;
}

// The status row's Retry: amber text, underlined while it has the focus.
QPushButton* retryButton(const QString& title) {
  auto* b = new QPushButton(title);
  b->setObjectName(QStringLiteral("retry"));
  b->setFont(fontOf(8, true));
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::TabFocus);
  b->setAutoDefault(false);
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; }"
                                  "QPushButton:focus { text-decoration: underline; }")
                       .arg(colours::amber.name()));
  return b;
}

ImageView* iconButton(const std::optional<QImage>& image, std::function<void()> onClick) {
  auto* view = new ImageView(image, std::move(onClick));
  view->setFixedSize(16, 16);
  return view;
}

// Gives every widget its place before the window is shown, so that the cards' positions and
// the bar's width are known: a hidden widget lays out its own children only when shown.
void layoutNow(QWidget* top) {
  // A parent is laid out before its children, because a child's layout divides the size its parent
  // has just given it.
  if (top->layout() != nullptr) top->layout()->activate();
  for (QWidget* child : top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) layoutNow(child);
}

}  // namespace

void ui::buildWindow(const QString& title, const Artwork& pictures) {
  // Above scale 1 the pictures drawn larger, so none is enlarged on the screen.
  applyTheme();
  const Artwork artwork = pictures.forScale(qApp->devicePixelRatio());
  std::optional<QImage> background = loadBitmap(artwork.background);

  mw = new MainWindow;
  mw->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                     Qt::WindowCloseButtonHint);
  mw->setFixedSize(660, 440);
  mw->setWindowTitle(title);
  if (auto icon = iconImage(artwork.icon)) mw->setWindowIcon(QIcon(QPixmap::fromImage(*icon)));
  mw->setBackground(background);
  mw->allowClose = [this] { return mayClose(); };
  mw->onLanguageChange = [this] { retranslate(); };
  auto* outer = boxOf<QVBoxLayout>(mw, 0, 0, 0, 0, 0);

  // Top bar: logo, server state, the three links.
  auto* top = new QWidget;
  top->setMaximumHeight(30);
  auto* topRow = boxOf<QHBoxLayout>(top, 14, 8, 12, 0, 8);
  auto* logo = new ImageView(iconImage(artwork.logo));
  logo->setMinimumSize(78, 26);
  logo->setMaximumSize(96, 26);
  topRow->addWidget(logo);
  topRow->addStretch();
  serverLbl = label(QString(), colours::muted, 8, true);
  topRow->addWidget(serverLbl);
  auto* community = iconButton(iconImage(artwork.community), [this] { open(communityURL); });
  auto* website = iconButton(iconImage(artwork.website), [this] { open(app->Config.WebBase); });
  auto* settings = iconButton(iconImage(artwork.settings), [this] {
    if (openSettings) openSettings();
  });
  keepTranslated([community, website, settings] {
    community->setToolTip(tr("Discord"));
    website->setToolTip(tr("Website"));
    settings->setToolTip(tr("Settings"));
  });
  for (auto* view : {community, website, settings}) topRow->addWidget(view);
  outer->addWidget(top);

  // Middle: the column with both cards, and a filler.
  auto* middle = new QWidget;
  auto* middleRow = boxOf<QHBoxLayout>(middle, 0, 0, 0, 0, 0);
  col = new QWidget;
  col->setFixedWidth(240);
  auto* column = boxOf<QVBoxLayout>(col, 14, 0, 14, 10, 8);

  newsCard = new Card;
  auto* newsBox = boxOf<QVBoxLayout>(newsCard, 12, 8, 12, 8, 4);
  auto* newsCaption = label(QString(), colours::amber, 7, true);
  keepTranslated([newsCaption] { newsCaption->setText(tr("NEWS")); });
  newsBox->addWidget(newsCaption);
  news = new NewsList;
  news->setText(tr("Loading news..."));
  setTextColour(news, colours::muted);
  news->setFont(fontOf(defaultPoints));
  news->onOpen = [this](int index) { openNews(index); };
  news->setMinimumSize(180, 62);
  news->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  newsBox->addWidget(news);
  column->addWidget(newsCard);

  signCard = new Card;
  auto* signBox = boxOf<QVBoxLayout>(signCard, 14, 10, 14, 12, 8);
  auto* signCaption = label(QString(), colours::muted, 7, true);
  signBox->addWidget(signCaption);
  username = edit(false);
  password = edit(true);
  keepTranslated([this, signCaption] {
    signCaption->setText(tr("SIGN IN TO PLAY"));
    username->setPlaceholderText(tr("Username"));
    password->setPlaceholderText(passwordCue());
  });
  signBox->addWidget(username);
  signBox->addWidget(password);
  addAccountWidgets(signBox);
  msg = label(QString(), colours::muted, 8);
  msg->setMinimumSize(176, 14);
  // The longer messages take a second line rather than being cut.
  msg->setWordWrap(true);
  signBox->addWidget(msg);
  playBtn = new PaintedButton;
  playBtn->setMinimumWidth(176);
  playBtn->setFixedHeight(38);
  playBtn->setFocusPolicy(Qt::StrongFocus);
  playBtn->setAttribute(Qt::WA_OpaquePaintEvent);
  playBtn->paint = [this](QPainter& p, const QRect& r) {
    ignoreError(paintPlay(p, r), "a button that cannot be painted keeps its last frame");
  };
  playBtn->onPress = [this] { onPlay(); };
  signBox->addWidget(playBtn);
  column->addWidget(signCard);
  column->addStretch();
  middleRow->addWidget(col);

  auto* filler = new QWidget;
  boxOf<QVBoxLayout>(filler, 0, 0, 0, 0, 0)->addStretch();
  middleRow->addWidget(filler, 1);
  outer->addWidget(middle, 1);

  // Status row.
  auto* statusRow = new QWidget;
  statusRow->setMaximumHeight(16);
  auto* statusBox = boxOf<QHBoxLayout>(statusRow, 14, 0, 14, 0, 8);
  auto* statusLine = label<FittingLabel>(tr("Starting..."), colours::muted, 8);
  statusLine->keepUpTo(mw->width() / 2);  // the detail beside it gives way first
  status = statusLine;
  detail = label<FittingLabel>(QString(), colours::muted, 8);
  statusBox->addWidget(status);
  statusBox->addWidget(detail);
  retryBtn = retryButton(QString());
  keepTranslated([this] {
    retryBtn->setText(tr("Retry"));
    retryBtn->setToolTip(tr("Check for updates and load the news again now"));
  });
  retryBtn->hide();
  QObject::connect(retryBtn, &QPushButton::clicked, mw, [this] { retryNow(); });
  statusBox->addWidget(retryBtn);
  statusBox->addWidget(label(QString::fromStdString(app::LauncherVersion()), colours::muted, 7));
  statusBox->addStretch();
  onlineLbl = label(QString(), colours::bright, 8, true);
  statusBox->addWidget(onlineLbl);
  auto* players = new ImageView(iconImage(artwork.players));
  players->setFixedSize(16, 16);
  statusBox->addWidget(players);
  outer->addWidget(statusRow);

  // Progress bar: the track with its fill, placed by setBar alone.
  auto* bar = new QWidget;
  bar->setFixedHeight(3);
  barTrack = new QWidget;
  barTrack->setAutoFillBackground(true);
  QPalette trackPalette = barTrack->palette();
  trackPalette.setColor(QPalette::Window, colours::track);
  barTrack->setPalette(trackPalette);
  barFill = new QWidget(barTrack);
  barFill->setAutoFillBackground(true);
  QPalette fillPalette = barFill->palette();
  fillPalette.setColor(QPalette::Window, colours::amber);
  barFill->setPalette(fillPalette);
  boxOf<QHBoxLayout>(bar, 0, 0, 0, 0, 0)->addWidget(barTrack);
  outer->addWidget(bar);

  // Edits feed the PLAY rule; Tab goes username, password, PLAY, then the links.
  QObject::connect(username, &QLineEdit::textChanged, mw, [this] { refreshPlay(); });
  QObject::connect(password, &QLineEdit::textChanged, mw, [this] { refreshPlay(); });
  auto* keys = new KeyWatch([this](int key) { onFieldKey(key); }, mw);
  username->installEventFilter(keys);
  password->installEventFilter(keys);
  // The news entries, when they have links, come before the sign-in.
  QWidget::setTabOrder(news, username);
  QWidget::setTabOrder(username, password);
  QWidget::setTabOrder(password, playBtn);
  QWidget::setTabOrder(playBtn, community);
  QWidget::setTabOrder(community, website);
  QWidget::setTabOrder(website, settings);
  QWidget::setTabOrder(settings, retryBtn);

  updateRetry = new QTimer(mw);
  updateRetry->setSingleShot(true);
  QObject::connect(updateRetry, &QTimer::timeout, mw, [this] { checkAgain(); });
  newsRetry = new QTimer(mw);
  newsRetry->setSingleShot(true);
  QObject::connect(newsRetry, &QTimer::timeout, mw, [this] { startNews(); });

  username->setFocus();
  selectStartAccount();
  refreshPlay();  // PLAY's accessible name
  layoutNow(mw);
  // Again, now that each widget has its width: a text too long for its place is cut to it.
  for (const auto& apply : translations_) apply();
  setBar(1);
  if (background) {
    frostCards(*background);
    // A card that grows later is frosted again from the picture behind its new area.
    for (Card* card : {newsCard, signCard})
      card->onResize = [this, card, picture = *background] { frostCard(card, picture); };
  }
}

void ui::keepTranslated(std::function<void()> apply) {
  apply();
  translations_.push_back(std::move(apply));
}

void ui::retranslate() {
  if (mw == nullptr) return;
  for (const auto& apply : translations_) apply();
  if (headlines_)
    showHeadlines(*headlines_);
  else
    news->setText(tr("Loading news..."));
  showOnline();
  if (idleSource != nullptr) idleStatus = tr(idleSource);
  if (!updating)
    showClients();
  else if (!shownMessage_.empty())
    status->setText(sentence(shownMessage_));
  repaintPlay();
}

void ui::frostCards(const QImage& picture) {
  for (Card* card : {newsCard, signCard}) frostCard(card, picture);
}

void ui::frostCard(Card* card, const QImage& picture) {
  if (card == nullptr || card->width() <= 0 || card->height() <= 0) return;
  // A picture drawn larger than the window gives a frost just as much larger.
  const double ratio = mw->width() > 0 ? static_cast<double>(picture.width()) / mw->width() : 1;
  QPoint origin = card->mapTo(mw, QPoint(0, 0));
  card->setFrost(
      frostImage(picture, QPoint(std::lround(origin.x() * ratio), std::lround(origin.y() * ratio)),
                 QSize(std::lround(card->width() * ratio), std::lround(card->height() * ratio))));
}

}  // namespace quelta::gui
