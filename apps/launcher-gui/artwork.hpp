// The embedded pictures, their decoding, and the frosted card backgrounds cut from the
// background picture.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QPoint>
#include <QtCore/QSize>
#include <QtGui/QImage>
#include <optional>

namespace quelta::gui {

// The encoded pictures the window uses.
struct Artwork {
  QByteArray background;                             // JPEG 660 x 440
  QByteArray logo;                                   // PNG 440 x 179 with transparency
  QByteArray icon;                                   // PNG 256 x 256
  QByteArray community, website, settings, players;  // PNG 16 x 16
  // The background and the four icons drawn at three times their size, for scaled screens;
  // empty ones fall back to the pictures above.
  struct {
    QByteArray background, community, website, settings, players;
  } sharp;

  // The pictures built into the program.
  static Artwork embedded();
  // The pictures for a screen of this device pixel ratio: above 1, the sharp ones where
  // there are any.
  Artwork forScale(double devicePixelRatio) const;
};

// Decodes a picture for drawing at 96 dots per inch, without transparency; none when the
// bytes do not decode.
std::optional<QImage> loadBitmap(const QByteArray& bytes);
// The same with transparency kept, for image views and the window icon.
std::optional<QImage> iconImage(const QByteArray& bytes);

// The frosted background of a card of this size whose top-left corner lies at origin in the
// picture: each pixel is 28 % of the picture behind it over 72 % of the card colour.
// Coordinates at or beyond the picture's right or bottom edge repeat its last column or row.
QImage frostImage(const QImage& picture, QPoint origin, QSize size);

}  // namespace quelta::gui
