// The window's view of the launcher log, opened from the settings dialog: the current log,
// following new lines as they are written (also across a rotation), a filter box, Copy and
// "Open folder". The lines are indexed once and drawn only where visible, so a full 10 MiB
// log opens at once and a log that grows quickly leaves the window answering.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QListView;
class QLabel;

namespace quelta::gui {

struct ui;

// The log's lines; with a filter, only those that hold its text (ignoring case).
class LogLines : public QAbstractListModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Adds whole lines (the text ends with a line end).
  void append(std::string_view text);
  void clear();
  void setFilter(const QString& filter);
  // The text of the rows shown, one a line.
  QString text(const std::vector<int>& rows) const;
  int allLines() const { return static_cast<int>(starts_.size()); }

 private:
  std::string_view line(size_t i) const;
  bool matches(size_t i) const;

  std::string text_;
  std::vector<size_t> starts_;
  std::vector<int> shown_;  // the lines that match, when there is a filter
  QByteArray filter_;
};

class LogView : public QDialog {
 public:
  LogView(std::string path, std::string folder, QWidget* owner);
  // Reads what the file gained since the last look; called by a timer every followEvery.
  void poll();
  // Copies the selected lines, or every line shown when none is selected.
  void copy();

  QListView* list() const { return list_; }
  QLineEdit* filterBox() const { return filter_; }
  LogLines& lines() { return lines_; }
  // Opens a folder in the desktop's file manager; tests replace it.
  std::function<void(const std::string&)> openFolder;

  static constexpr int followEvery = 200;  // milliseconds

 private:
  std::string path_, folder_;
  LogLines lines_;
  QListView* list_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QLabel* place_ = nullptr;
  QTimer timer_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t read_ = 0;
  bool following_ = true;
};

// Opens the log view (one at a time, not modal) beside the main window.
LogView* openLogView(ui& u);

}  // namespace quelta::gui
