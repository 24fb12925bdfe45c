// lumo-artwork OUT_DIR: draws the window program's pictures into OUT_DIR at build time, so no
// picture lives in the repository. The same program gives the same bytes on every run: the
// drawing uses no clock and no randomness beyond a fixed-seed sequence, a named font, and
// encoders without time stamps.
//
//   background.jpg  660 x 440 JPEG    the window's background and the cards' frost source
//   logo.png        440 x 179 PNG     the game's name on a transparent ground
//   icon.png        256 x 256 PNG     window and task bar icon
//   community.png, website.png, settings.png, players.png   16 x 16 PNG icons
//   background@3x.jpg and the four icons @3x.png: the same drawings at three times the size,
//   for screens scaled above 1 (drawn, never enlarged from the small ones)
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QTransform>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtGui/QRadialGradient>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

const QColor amber(0xF2, 0xB1, 0x34);
const QColor muted(0x9F, 0xB0, 0xC3);
const QColor night(0x0D, 0x11, 0x17);

// A small fixed-seed generator (xorshift), the same sequence everywhere.
class Sequence {
 public:
  explicit Sequence(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  double unit() { return (next() & 0xFFFFFF) / double(0x1000000); }

 private:
  uint32_t state_;
};

QFont namedFont(int pixelSize, int weight) {
  QFont font("DejaVu Sans");
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Weight(weight));
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// A ridge line across the picture: the sum of a few sine waves.
QPainterPath ridge(double width, double height, double base, double amplitude, int seed) {
  Sequence seq(static_cast<uint32_t>(seed));
  double phase[3] = {seq.unit() * 6.28, seq.unit() * 6.28, seq.unit() * 6.28};
  QPainterPath path(QPointF(0, height));
  for (int x = 0; x <= width; x += 4) {
    double y = base + amplitude * (0.55 * std::sin(x / 97.0 + phase[0]) +
                                   0.3 * std::sin(x / 41.0 + phase[1]) +
                                   0.15 * std::sin(x / 17.0 + phase[2]));
    path.lineTo(x, y);
  }
  path.lineTo(width, height);
  path.closeSubpath();
  return path;
}

QImage background(int scale) {
  QImage img(660 * scale, 440 * scale, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);
  QLinearGradient sky(0, 0, 0, 440);
  sky.setColorAt(0, QColor(0x10, 0x16, 0x2A));
  sky.setColorAt(0.55, QColor(0x23, 0x1E, 0x3C));
  sky.setColorAt(1, QColor(0x3A, 0x2A, 0x3A));
  p.fillRect(QRect(0, 0, 660, 440), sky);

  Sequence stars(7);
  for (int i = 0; i < 160; ++i) {
    double x = stars.unit() * 660, y = stars.unit() * 260, r = 0.4 + stars.unit() * 1.1;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60 + int(stars.unit() * 150)));
    p.drawEllipse(QPointF(x, y), r, r);
  }

  QRadialGradient moon(QPointF(520, 96), 70);
  moon.setColorAt(0, QColor(0xFF, 0xE9, 0xB8, 255));
  moon.setColorAt(0.35, QColor(0xF2, 0xB1, 0x34, 200));
  moon.setColorAt(1, QColor(0xF2, 0xB1, 0x34, 0));
  p.setBrush(moon);
  p.drawEllipse(QPointF(520, 96), 70, 70);

  const QColor ridges[] = {QColor(0x2B, 0x2D, 0x4A), QColor(0x1E, 0x22, 0x38),
                           QColor(0x14, 0x18, 0x27), QColor(0x0D, 0x11, 0x1B)};
  for (int i = 0; i < 4; ++i) {
    p.setBrush(ridges[i]);
    p.drawPath(ridge(660, 440, 250 + i * 45, 40 - i * 6, 11 + i));
  }
  return img;
}

// The game's crescent moon: a disc with a smaller disc taken out of its upper right.
void crescent(QPainter& p, QPointF centre, double radius, QPointF biteCentre, double biteRadius) {
  QPainterPath moon;
  moon.addEllipse(centre, radius, radius);
  QPainterPath bite;
  bite.addEllipse(biteCentre, biteRadius, biteRadius);
  p.setPen(Qt::NoPen);
  p.setBrush(amber);
  p.drawPath(moon.subtracted(bite));
}

QImage transparentImage(int width, int height) {
  QImage img(width, height, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  return img;
}

// The word as a path as large as fits in box, at its top left; a long word is drawn up to a
// third narrower than the font's own shape, so that it gets the height.
QPainterPath fittedWord(const QString& word, const QFont& font, const QRectF& box) {
  QPainterPath path;
  path.addText(QPointF(0, 0), font, word);
  const QRectF bounds = path.boundingRect();
  const double across = box.width() / bounds.width();
  const double up = std::min(box.height() / bounds.height(), across * 1.35);
  QTransform place;
  place.translate(box.left() - bounds.left() * across, box.top() - bounds.top() * up);
  place.scale(across, up);
  return place.map(path);
}

// The window shows the logo 26 pixels high: both words fill the height beside the moon, bold,
// so that "QUELTA" still reads at about 10 pixels.
QImage logo() {
  QImage img = transparentImage(440, 179);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  crescent(p, QPointF(58, 90), 54, QPointF(82, 72), 46);

  QPainterPath name = fittedWord("LUMO", namedFont(96, QFont::Bold), QRectF(124, 10, 230, 74));
  const QPainterPath quelta = fittedWord("QUELTA", namedFont(96, QFont::Bold), QRectF(124, 98, 310, 68));
  name.addPath(quelta);
  QLinearGradient fill(0, 40, 0, 150);
  fill.setColorAt(0, QColor(0xFF, 0xE0, 0x9A));
  fill.setColorAt(1, amber);
  p.setBrush(fill);
  p.setPen(Qt::NoPen);
  p.drawPath(name);
  // At the size the window shows it, the Q's own short tail would read as an O: a longer one.
  const QRectF q = quelta.boundingRect();
  const double h = q.height();
  p.setPen(QPen(QBrush(fill), h * 0.16, Qt::SolidLine, Qt::FlatCap));
  const double glyph = q.left() + h * 0.78;  // the Q's right edge, the letters being about as wide as high
  p.drawLine(QPointF(glyph - h * 0.34, q.bottom() - h * 0.34), QPointF(glyph + h * 0.02, q.bottom() + h * 0.04));
  return img;
}

QImage appIcon() {
  QImage img = transparentImage(256, 256);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ground(0, 0, 0, 256);
  ground.setColorAt(0, QColor(0x23, 0x1E, 0x3C));
  ground.setColorAt(1, night);
  p.setPen(Qt::NoPen);
  p.setBrush(ground);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
  crescent(p, QPointF(128, 128), 84, QPointF(166, 104), 72);
  return img;
}

// The 16 x 16 icons, drawn in the labels' muted colour.
QImage smallIcon(void (*draw)(QPainter&), int scale) {
  QImage img = transparentImage(16 * scale, 16 * scale);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);
  draw(p);
  return img;
}

void chatBubble(QPainter& p) {
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(1.5, 2.5, 13, 9), 3, 3);
  QPainterPath tail;
  tail.moveTo(4, 11);
  tail.lineTo(3.5, 14.5);
  tail.lineTo(8, 11);
  tail.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(muted);
  p.drawPath(bubble.united(tail));
  p.setBrush(night);
  for (double x : {5.0, 8.0, 11.0}) p.drawEllipse(QPointF(x, 7), 1, 1);
}

void globe(QPainter& p) {
  p.setPen(QPen(muted, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(8, 8), 6.3, 6.3);
  p.drawEllipse(QPointF(8, 8), 2.8, 6.3);
  p.drawLine(QPointF(1.7, 8), QPointF(14.3, 8));
  p.drawLine(QPointF(3, 4.6), QPointF(13, 4.6));
  p.drawLine(QPointF(3, 11.4), QPointF(13, 11.4));
}

void gear(QPainter& p) {
  QPainterPath teeth;
  for (int i = 0; i < 8; ++i) {
    double a = i * M_PI / 4;
    QPointF c(8 + 5.6 * std::cos(a), 8 + 5.6 * std::sin(a));
    teeth.addEllipse(c, 1.9, 1.9);
  }
  QPainterPath body;
  body.addEllipse(QPointF(8, 8), 5.2, 5.2);
  QPainterPath hole;
  hole.addEllipse(QPointF(8, 8), 2.2, 2.2);
  p.setPen(Qt::NoPen);
  p.setBrush(muted);
  p.drawPath(body.united(teeth).subtracted(hole));
}

void person(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(muted);
  p.drawEllipse(QPointF(8, 5), 3.1, 3.1);
  QPainterPath shoulders;
  shoulders.moveTo(2, 15);
  shoulders.cubicTo(2, 9.5, 14, 9.5, 14, 15);
  shoulders.closeSubpath();
  p.drawPath(shoulders);
}

bool save(const QImage& img, const QString& path, const char* format, int quality) {
  QImageWriter writer(path, format);
  writer.setQuality(quality);
  if (!writer.write(img)) {
    std::fprintf(stderr, "lumo-artwork: %s: %s\n", qPrintable(path),
                 qPrintable(writer.errorString()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lumo-artwork OUT_DIR\n");
    return 2;
  }
  // Text needs the font system, not a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]) + "/";
  bool ok =
      save(logo(), out + "logo.png", "png", -1) && save(appIcon(), out + "icon.png", "png", -1);
  for (int scale : {1, 3}) {
    const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
    ok = ok && save(background(scale), out + "background" + suffix + ".jpg", "jpeg", 90) &&
         save(smallIcon(chatBubble, scale), out + "community" + suffix + ".png", "png", -1) &&
         save(smallIcon(globe, scale), out + "website" + suffix + ".png", "png", -1) &&
         save(smallIcon(gear, scale), out + "settings" + suffix + ".png", "png", -1) &&
         save(smallIcon(person, scale), out + "players" + suffix + ".png", "png", -1);
  }
  return ok ? 0 : 1;
}
