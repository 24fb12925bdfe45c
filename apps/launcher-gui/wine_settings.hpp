// The settings dialog's Wine section: the runner the Windows client runs under, the tools on
// its prefix (winecfg, stop, reset) and the wrappers the game starts under. The tools act at
// once; the runner and the wrappers are stored with the dialog's "Save".
#pragma once

#include <QtWidgets/QWidget>

#include <string>
#include <vector>

#include "app/wine.hpp"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QSpinBox;

namespace quelta::gui {

struct ui;

class WineSection : public QWidget {
 public:
  // Reads the runners (each asked its version) and the stored settings.
  WineSection(ui& u, QWidget* dialog);
  // Stores a changed runner and the wrappers; each failure is told under title.
  void save(const QString& title);
  // Its controls in the order Tab visits them.
  const std::vector<QWidget*>& focusOrder() const { return focus_; }

 private:
  void resetPrefix();
  void runTool(const QString& done, Error err);

  ui& u_;
  QWidget* dialog_;
  app::WineRunners runners_;
  app::WineSettings stored_;

  QComboBox* runner_ = nullptr;
  QCheckBox* gamemode_ = nullptr;
  QCheckBox* mangohud_ = nullptr;
  QCheckBox* gamescope_ = nullptr;
  QSpinBox* width_ = nullptr;
  QSpinBox* height_ = nullptr;
  QPlainTextEdit* wrapper_ = nullptr;
  std::vector<QWidget*> focus_;
};

}  // namespace quelta::gui
