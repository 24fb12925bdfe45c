/*
 * Shows a log file and follows it as it grows. A timer calls LogView::poll, which reads the added
 * bytes and passes whole lines to LogLines, the list's model. The model keeps the text in one
 * string with the offset where each line starts and, under a filter, the indexes of the matching
 * lines. Display and copying turn a row into a line the same way, so a copy holds what the list
 * shows.
 */
#include "log_view.hpp"

#include <sys/stat.h>

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <fstream>

#include "app/diagnostics.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

int LogLines::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return filter_.isEmpty() ? static_cast<int>(starts_.size()) : static_cast<int>(shown_.size());
}

// A line ends at the newline before the next start, or at the last byte of the text, so the text
// must end in a newline. With "ab\ncd\n" the starts are 0 and 3, and the ends, not included, are 2
// and 5. The view is valid only until text_ changes.
std::string_view LogLines::line(size_t i) const {
  size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : text_.size() - 1;
  return std::string_view(text_).substr(starts_[i], end - starts_[i]);
}

bool LogLines::matches(size_t i) const {
  std::string_view l = line(i);
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // Only the line's bytes are lowered here, because setFilter has already lowered filter_.
  return std::search(l.begin(), l.end(), filter_.begin(), filter_.end(),
                     [&](char a, char b) { return lower(a) == b; }) != l.end();
}

QVariant LogLines::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  // Under a filter the row is a position in shown_, which holds the line's index in starts_.
  size_t i = filter_.isEmpty() ? static_cast<size_t>(index.row()) : static_cast<size_t>(shown_[index.row()]);
  std::string_view l = line(i);
  return QString::fromUtf8(l.data(), static_cast<qsizetype>(l.size()));
}

void LogLines::append(std::string_view text) {
  if (text.empty()) return;
  size_t first = starts_.size();
  for (size_t at = 0; at < text.size();) {
    // Offsets count from the text's length before this append, so text_ may grow only after the
    // loop.
    starts_.push_back(text_.size() + at);
    size_t end = text.find('\n', at);
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  text_.append(text);
  if (filter_.isEmpty()) {
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(starts_.size()) - 1);
    endInsertRows();
    return;
  }
  std::vector<int> added;
  // Matching needs text_ and starts_ complete, since line() takes its end from the next start or
  // from the end of the text.
  for (size_t i = first; i < starts_.size(); ++i)
    if (matches(i)) added.push_back(static_cast<int>(i));
  if (added.empty()) return;
  // Both row numbers are inclusive: 3 new matches after 10 shown rows are rows 10 to 12.
  beginInsertRows({}, static_cast<int>(shown_.size()), static_cast<int>(shown_.size() + added.size()) - 1);
  shown_.insert(shown_.end(), added.begin(), added.end());
  endInsertRows();
}

void LogLines::clear() {
  beginResetModel();
  text_.clear();
  starts_.clear();
  shown_.clear();
  endResetModel();
}

void LogLines::setFilter(const QString& filter) {
  // A new filter can give every row another line, so the view is told to start over, which also
  // drops the selection.
  beginResetModel();
  filter_ = filter.toUtf8().toLower();
  shown_.clear();
  if (!filter_.isEmpty())
    for (size_t i = 0; i < starts_.size(); ++i)
      if (matches(i)) shown_.push_back(static_cast<int>(i));
  endResetModel();
}

QString LogLines::text(const std::vector<int>& rows) const {
  QString out;
  for (int row : rows) out += data(index(row), Qt::DisplayRole).toString() + QLatin1Char('\n');
  return out;
}

LogView::LogView(std::string path, std::string folder, QWidget* owner)
    : QDialog(owner), path_(std::move(path)), folder_(std::move(folder)) {
  setObjectName(QStringLiteral("logView"));
  setWindowTitle(ui::tr("Launcher log"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(760, 440);
  openFolder = [](const std::string& dir) { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(dir))); };

  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(14, 12, 14, 12);
  top->setSpacing(8);
  place_ = new QLabel(QString::fromStdString(path_));
  place_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(place_);

  filter_ = new QLineEdit;
  filter_->setObjectName(QStringLiteral("filter"));
  filter_->setPlaceholderText(ui::tr("Filter"));
  filter_->setClearButtonEnabled(true);
  top->addWidget(filter_);

  list_ = new QListView;
  list_->setObjectName(QStringLiteral("lines"));
  list_->setModel(&lines_);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  top->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  auto* copyButton = new QPushButton(ui::tr("Copy"));
  copyButton->setObjectName(QStringLiteral("copy"));
  auto* folderButton = new QPushButton(ui::tr("Open folder"));
  folderButton->setObjectName(QStringLiteral("openFolder"));
  auto* close = new QPushButton(ui::tr("Close"));
  close->setObjectName(QStringLiteral("close"));
  // Otherwise Enter in the filter field would press one of these buttons.
  for (auto* b : {copyButton, folderButton, close}) b->setAutoDefault(false);
  buttons->addWidget(copyButton);
  buttons->addWidget(folderButton);
  buttons->addStretch();
  buttons->addWidget(close);
  top->addLayout(buttons);

  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    lines_.setFilter(text);
    list_->scrollToBottom();
  });
  connect(copyButton, &QPushButton::clicked, this, [this] { copy(); });
  connect(folderButton, &QPushButton::clicked, this, [this] { openFolder(folder_); });
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
  // Following the newest line until the player scrolls up, and again once back at the end.
  QScrollBar* bar = list_->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { following_ = value >= bar->maximum(); });
  // New lines raise the maximum but leave the value alone, so following_ still tells whether the
  // view stood at the end before they came.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (following_) bar->setValue(maximum);
  });
  poll();
  list_->scrollToBottom();
  timer_.start(followEvery);
}

void LogView::poll() {
  struct stat st {};
  // While the file cannot be found, as in the middle of a rotation, the lines already read stay.
  if (::stat(path_.c_str(), &st) != 0) return;
  // Rotated (another file under the name) or emptied: the new file from its start.
  if (st.st_ino != inode_ || st.st_dev != device_ || st.st_size < read_) {
    lines_.clear();
    device_ = st.st_dev, inode_ = st.st_ino, read_ = 0;
  }
  if (st.st_size == read_) return;
  std::ifstream in(path_, std::ios::binary);
  in.seekg(read_);
  std::string added(static_cast<size_t>(st.st_size - read_), '\0');
  in.read(added.data(), static_cast<std::streamsize>(added.size()));
  // The read may yield fewer bytes than stat promised, or none when the file did not open; read_
  // then stays behind and the next poll tries again.
  added.resize(static_cast<size_t>(in.gcount()));
  // Only whole lines; the rest comes with the next look.
  size_t whole = added.rfind('\n');
  if (whole == std::string::npos) return;
  added.resize(whole + 1);
  lines_.append(added);
  // Counts only the bytes handed on. With read_ at 100 and 20 new bytes whose last newline is at
  // index 14, 15 bytes are taken and read_ becomes 115.
  read_ += static_cast<off_t>(added.size());
}

void LogView::copy() {
  std::vector<int> rows;
  for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
  // The selection need not come in row order; sorting puts the copied lines in the order of the
  // log.
  std::sort(rows.begin(), rows.end());
  if (rows.empty())
    for (int i = 0; i < lines_.rowCount(); ++i) rows.push_back(i);
  QGuiApplication::clipboard()->setText(lines_.text(rows));
}

// The window deletes itself when closed, which empties the QPointer, so the next call builds a new
// one and asks for the log's place again.
LogView* openLogView(ui& u) {
  static QPointer<LogView> open;
  if (open) {
    open->raise();
    open->activateWindow();
    return open;
  }
  app::LogPlace place = app::Logs();
  open = new LogView(place.current, place.folder, u.mw);
  // A window of its own (not a dialog over the main window), so the main window stays usable.
  open->setWindowFlag(Qt::Window);
  open->show();
  return open;
}

}  // namespace quelta::gui
