/*
 * Shows the report of an earlier crash and writes the diagnostics archive on request. The crash
 * notice and the report window are modeless: they are shown, left to the event loop and delete
 * themselves on close, so their button handlers hold copies of the report text. The export instead
 * runs to its end in the calling thread and then waits for the player to answer a box.
 */
#include "diagnostics_view.hpp"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/diagnostics.hpp"
#include "core/files.hpp"
#include "formats.hpp"
#include "language.hpp"
#include "maintenance.hpp"
#include "theme.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

namespace {

// Passes the length along, because a string_view need not end in a zero byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The report in a read-only window of its own, with Copy and Close.
void showReport(QWidget* owner, const QString& report) {
  auto* window = new QDialog(owner);
  frameAsModal(window);
  window->setObjectName(QStringLiteral("crashReport"));
  // show() returns at once and nobody keeps the pointer, so the window has to free itself when
  // closed.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(ui::tr("Crash report"));
  window->resize(720, 420);
  auto* top = new QVBoxLayout(window);
  auto* text = new QPlainTextEdit(report);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  top->addWidget(text);
  auto* buttons = new QHBoxLayout;
  auto* copy = new QPushButton(ui::tr("Copy"));
  auto* close = new QPushButton(ui::tr("Close"));
  buttons->addWidget(copy);
  buttons->addStretch();
  buttons->addWidget(close);
  top->addLayout(buttons);
  // The report is captured by value because this function has returned long before Copy is
  // pressed.
  QObject::connect(copy, &QPushButton::clicked, window, [report] { QGuiApplication::clipboard()->setText(report); });
  QObject::connect(close, &QPushButton::clicked, window, &QDialog::close);
  window->show();
}

}  // namespace

QMessageBox* showCrashNotice(ui& u) {
  auto notice = app::UnseenCrashReport();
  if (!notice) return nullptr;
  // Marked before the box is built, so the report counts as seen however the player closes the
  // notice.
  app::MarkCrashReportSeen(*notice);
  QString report = qs(notice->text);
  auto* box = new QMessageBox(QMessageBox::Warning, ui::tr("Lumo Quelta"), sentence(std::string(app::CrashNoticeTitle)),
                              QMessageBox::Close, u.mw);
  frameAsModal(box);
  box->setObjectName(QStringLiteral("crashNotice"));
  // The returned pointer is valid only until the box is closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->setInformativeText(sentence(std::string(app::CrashNoticeText)));
  QPushButton* show = box->addButton(ui::tr("Show report"), QMessageBox::ActionRole);
  show->setObjectName(QStringLiteral("showReport"));
  QPushButton* copy = box->addButton(ui::tr("Copy"), QMessageBox::ActionRole);
  copy->setObjectName(QStringLiteral("copyReport"));
  QWidget* owner = u.mw;
  // Pressing a button closes the message box and so deletes it. The main window is therefore the
  // context of both handlers and the parent of the report window, which can stay open after the
  // notice is gone.
  QObject::connect(show, &QPushButton::clicked, owner, [owner, report] { showReport(owner, report); });
  QObject::connect(copy, &QPushButton::clicked, owner, [report] { QGuiApplication::clipboard()->setText(report); });
  box->show();
  return box;
}

std::string diagnosticsFolder() {
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // The system may name a download folder that does not exist, so it is checked before use.
  if (!downloads.isEmpty() && QDir(downloads).exists()) return downloads.toStdString();
  return QDir::homePath().toStdString();
}

void exportDiagnostics(ui& u, QWidget* owner, const std::string& folder) {
  std::string dir = folder.empty() ? diagnosticsFolder() : folder;
  std::string path = files::join(dir, app::DiagnosticsFileName());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  auto exported = app::ExportDiagnostics(
      *u.app, {.out = path, .program = "lumo-launcher", .toolkit = std::string("Qt ") + qVersion()});
  // Restored before either box appears, so that the wait cursor covers the export alone, on
  // failure as on success.
  QApplication::restoreOverrideCursor();
  const QString title = ui::tr("Export diagnostics");
  if (!exported) {
    tell(owner, title, ui::tr("Could not write the diagnostics: ") + qs(exported.error().text()));
    return;
  }
  QMessageBox box(QMessageBox::Information, title,
                  ui::tr("Saved the diagnostics to %1 (%2). Nothing was sent anywhere: attach this file where you "
                         "ask for help.")
                      .arg(qs(exported->path), qs(fmtBytes(exported->bytes))),
                  QMessageBox::Ok, owner);
  frameAsModal(&box);
  QPushButton* open = box.addButton(ui::tr("Open folder"), QMessageBox::ActionRole);
  box.exec();
  // Compared after exec() returns, while the box on the stack still owns its buttons. It opens the
  // folder, not the archive.
  if (box.clickedButton() == open) QDesktopServices::openUrl(QUrl::fromLocalFile(qs(dir)));
}

}  // namespace quelta::gui
