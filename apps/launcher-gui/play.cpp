// The PLAY button: when it takes presses, and how it is drawn.
#include <QtGui/QPainter>
#include <QtWidgets/QLineEdit>

#include "colours.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

void ui::refreshPlay() {
  auto filled = [](const QLineEdit* e) { return e != nullptr && !e->text().trimmed().isEmpty(); };
  playEnabled = updateDone && !playBusy && filled(username) && filled(password);
  if (playBtn != nullptr) playBtn->update();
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

}  // namespace quelta::gui
