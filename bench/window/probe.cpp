// bench-window-probe MODE: the window benchmark's subject and its peer.
//   paint-launcher   the whole launcher, ending at its first painted frame
//   paint-bare       a bare toolkit window, ending at its first painted frame
//   idle-launcher    the launcher left idle for two seconds, then prints its resident KiB
//   idle-bare        the same for the bare window
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "launcher.hpp"

namespace {

constexpr int idleMillis = 2000;

[[noreturn]] void printResidentAndExit() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) std::printf("%ld\n", std::stol(line.substr(6)));
  std::fflush(stdout);
  ::_exit(0);
}

class Bare : public QWidget {
 public:
  explicit Bare(bool quitAtPaint) : quitAtPaint_(quitAtPaint) { setFixedSize(660, 440); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::black);
    if (quitAtPaint_) ::_exit(0);
  }

 private:
  bool quitAtPaint_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  int toolkitArgc = 1;
  if (mode == "paint-launcher")
    return quelta::gui::run(toolkitArgc, argv, {.onFirstPaint = [] { ::_exit(0); }});
  if (mode == "idle-launcher")
    return quelta::gui::run(toolkitArgc, argv, {.onWindow = [](quelta::gui::ui&) {
                              QTimer::singleShot(idleMillis, [] { printResidentAndExit(); });
                            }});
  if (mode == "paint-bare" || mode == "idle-bare") {
    QApplication toolkit(toolkitArgc, argv);
    Bare window(mode == "paint-bare");
    window.show();
    if (mode == "idle-bare") QTimer::singleShot(idleMillis, [] { printResidentAndExit(); });
    return toolkit.exec();
  }
  std::fprintf(stderr,
               "usage: bench-window-probe paint-launcher|paint-bare|idle-launcher|idle-bare\n");
  return 2;
}
