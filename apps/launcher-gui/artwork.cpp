/*
 * Fetches the encoded pictures from the program's Qt resources, swaps in the larger variants for
 * scaled screens and decodes them. A resource that cannot be opened becomes an empty array, which
 * later decodes to no image instead of stopping the program. Frosting starts from a picture that
 * is already decoded and returns a new one.
 */
#include "artwork.hpp"

#include <QtCore/QFile>
#include <algorithm>

namespace quelta::gui {

namespace {

// 96 dots per inch over 0.0254 metres per inch is 3779.5, rounded up.
constexpr int dotsPerMetreAt96Dpi = 3780;

QByteArray resource(const char* name) {
  QFile file(QStringLiteral(":/artwork/") + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

std::optional<QImage> decode(const QByteArray& bytes, QImage::Format format) {
  QImage img;
  if (bytes.isEmpty() || !img.loadFromData(bytes)) return std::nullopt;
  img = img.convertToFormat(format);
  if (img.isNull()) return std::nullopt;
  // Replaces whatever resolution the file itself carries, so that all decoded pictures agree.
  img.setDotsPerMeterX(dotsPerMetreAt96Dpi);
  img.setDotsPerMeterY(dotsPerMetreAt96Dpi);
  return img;
}

// The tint is 72 % of a card channel: 15.84 is 0.72 * 22. A red of 255 gives 71.4 + 15.84 = 87.24,
// cut to 87.
int frost(int c, double tint) { return static_cast<int>(0.28 * c + tint); }

}  // namespace

Artwork Artwork::embedded() {
  return {resource("background.jpg"),
          resource("logo.png"),
          resource("icon.png"),
          resource("community.png"),
          resource("website.png"),
          resource("settings.png"),
          resource("players.png"),
          {resource("background@3x.jpg"), resource("community@3x.png"), resource("website@3x.png"),
           resource("settings@3x.png"), resource("players@3x.png")}};
}

Artwork Artwork::forScale(double devicePixelRatio) const {
  if (devicePixelRatio <= 1) return *this;
  Artwork a = *this;
  auto take = [](QByteArray& plain, const QByteArray& sharp) {
    if (!sharp.isEmpty()) plain = sharp;
  };
  // Logo and icon have no sharp variant and stay as they are.
  take(a.background, sharp.background);
  take(a.community, sharp.community);
  take(a.website, sharp.website);
  take(a.settings, sharp.settings);
  take(a.players, sharp.players);
  return a;
}

std::optional<QImage> loadBitmap(const QByteArray& bytes) {
  return decode(bytes, QImage::Format_RGB32);
}

std::optional<QImage> iconImage(const QByteArray& bytes) {
  return decode(bytes, QImage::Format_ARGB32);
}

QImage frostImage(const QImage& picture, QPoint origin, QSize size) {
  QImage out(size, QImage::Format_RGB32);
  out.setDotsPerMeterX(dotsPerMetreAt96Dpi);
  out.setDotsPerMeterY(dotsPerMetreAt96Dpi);
  const int lastX = picture.width() - 1, lastY = picture.height() - 1;
  for (int y = 0; y < size.height(); ++y) {
    // Clamping also repeats the first row or column for negative coordinates. The picture needs at
    // least one pixel.
    int sy = std::clamp(origin.y() + y, 0, lastY);
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      QRgb c = picture.pixel(std::clamp(origin.x() + x, 0, lastX), sy);
      row[x] = qRgb(frost(qRed(c), 15.84), frost(qGreen(c), 19.44), frost(qBlue(c), 25.92));
    }
  }
  return out;
}

}  // namespace quelta::gui
