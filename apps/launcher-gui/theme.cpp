/*
 * Gives the whole application its dark look. One function builds the palette and the other
 * installs it together with the Fusion style and a small style sheet for what the palette alone
 * does not settle. All colours come from the shared colour constants, so a new shade there reaches
 * palette and style sheet alike.
 */
#include "theme.hpp"

#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QToolTip>

#include "colours.hpp"

namespace quelta::gui {

QPalette darkPalette() {
  QPalette p;
  // Active and inactive windows get the same colours, so nothing changes its look when the window
  // loses the focus.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, colours::window);
    p.setColor(group, QPalette::WindowText, colours::muted);
    p.setColor(group, QPalette::Base, colours::field);
    p.setColor(group, QPalette::AlternateBase, colours::card);
    p.setColor(group, QPalette::Text, colours::bright);
    p.setColor(group, QPalette::PlaceholderText, colours::muted);
    p.setColor(group, QPalette::Button, colours::card);
    p.setColor(group, QPalette::ButtonText, colours::bright);
    p.setColor(group, QPalette::BrightText, colours::bright);
    p.setColor(group, QPalette::Highlight, colours::amber);
    p.setColor(group, QPalette::HighlightedText, colours::playText);
    p.setColor(group, QPalette::ToolTipBase, colours::card);
    p.setColor(group, QPalette::ToolTipText, colours::bright);
    p.setColor(group, QPalette::Link, colours::amber);
    p.setColor(group, QPalette::LinkVisited, colours::amber);
    // Fusion draws its frames and bevels from these.
    p.setColor(group, QPalette::Light, colours::track.lighter(130));
    p.setColor(group, QPalette::Midlight, colours::track);
    p.setColor(group, QPalette::Mid, colours::track);
    p.setColor(group, QPalette::Dark, colours::window);
    p.setColor(group, QPalette::Shadow, Qt::black);
  }
  // Disabled fields and buttons take the window's colour and so sink into it, while their text
  // gets a lightened track colour that stays readable but dim.
  p.setColor(QPalette::Disabled, QPalette::Window, colours::window);
  p.setColor(QPalette::Disabled, QPalette::Base, colours::window);
  p.setColor(QPalette::Disabled, QPalette::Button, colours::window);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, colours::track.lighter(150));
  return p;
}

// Needs the QApplication to exist, as it sets the style sheet on it. In the sheet %1 is the track
// colour, %2 field, %3 amber, %4 bright and %5 card; the order of the arguments has to follow
// these numbers.
void applyTheme() {
  // create() returns null when the style is not available; the platform's style then stays, and
  // palette and style sheet still apply. setStyle takes ownership of the object.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  const QPalette palette = darkPalette();
  QApplication::setPalette(palette);
  // Tooltips have a palette of their own, which the application's does not replace.
  QToolTip::setPalette(palette);
  // The style draws frames and check boxes a little darker than the window: on a dark window
  // they would vanish, so inside dialogs they get the track colour's line.
  qApp->setStyleSheet(
      QStringLiteral(
          "QDialog QCheckBox::indicator { width: 11px; height: 11px; border: 1px solid %1; background-color: %2; }"
          "QDialog QCheckBox::indicator:checked { background-color: %3; border-color: %3; }"
          "QDialog QCheckBox::indicator:focus { border-color: %4; }"
          "QDialog QPlainTextEdit, QDialog QLineEdit { border: 1px solid %1; "
          "background-color: %2; color: %4; }"
          "QDialog QPlainTextEdit:focus, QDialog QLineEdit:focus { border-color: %3; }"
          "QToolTip { color: %4; background-color: %5; border: 1px solid %1; }")
          .arg(colours::track.name(), colours::field.name(), colours::amber.name(), colours::bright.name(),
               colours::card.name()));
}

}  // namespace quelta::gui
