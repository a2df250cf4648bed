// What one drag of the curve editor's start-temperature slider costs: the editor runs offscreen over a
// preferences store on a temporary file, and a pointer drags the slider from 30 to 75 °C one pixel at
// a time. Reports the number of pointer moves, the file writes (one per step crossed) and the time
// a move takes on the interface thread, with and without a write, over several drags.
//
//   bench_curve_drag [--drags N]

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ZQFanSliderAndSearchField.h"
#include "ZQFanCurveEditor.h"
#include "ZQFanPreferencesStore.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int drags = 10;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--drags") drags = std::max(1, std::stoi(argv[i + 1]));
  QApplication app(argc, argv);
  QTemporaryDir folder;
  const std::filesystem::path url = folder.filePath("preferences.json").toStdString();
  ZQFanPreferencesStore store(url);
  // The editor wired to the store as a page wires it.
  ZQFanCurveEditor editor(ZQFanCurveEditorModel::texts());
  const auto show = [&] { editor.sync(store.preferences().curve, store.preferences().fahrenheit, ZQFanSnapshot{}); };
  QObject::connect(&editor, &ZQFanCurveEditor::edited, [&](const ZQFanPreferencesEdit& edit) { store.editPreferences(edit); });
  QObject::connect(&store, &ZQFanPreferencesStore::preferencesChanged, show);
  show();
  editor.setFixedWidth(360);
  editor.show();
  QApplication::processEvents();
  ZQFanSlider* slider = editor.slider(ZQFanCurveEditorModel::Slider::lowerTemperature);

  ino_t inode = 0;
  int writes = 0;
  QObject::connect(&store, &ZQFanPreferencesStore::preferencesChanged, [&] {
    struct stat info {};
    const ino_t now = ::stat(url.c_str(), &info) == 0 ? info.st_ino : 0;
    if (now != inode) ++writes;
    inode = now;
  });

  std::vector<double> moves, writingMoves;
  int movesPerDrag = 0;
  for (int d = 0; d < drags; ++d) {
    store.editPreferences([](ZQFanPreferences& p) { p.curve = ZQFanCurve{"cpuHottest", 30, 90, 25}; });
    writes = 0;
    const int y = slider->height() / 2;
    const int start = int(slider->knobX(30)), end = int(slider->knobX(75));
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(start, y));
    movesPerDrag = 0;
    for (int x = start; x <= end; ++x, ++movesPerDrag) {
      QMouseEvent move(QEvent::MouseMove, QPointF(x, y), slider->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      const int before = writes;
      const auto began = std::chrono::steady_clock::now();
      QApplication::sendEvent(slider, &move);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
      (writes != before ? writingMoves : moves).push_back(ms);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(end, y));
  }
  auto report = [](const char* what, std::vector<double> times) {
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    std::printf("%s: %zu, median %.3f ms, p99 %.3f ms, max %.3f ms\n", what, times.size(), times[times.size() / 2],
                times[std::min(times.size() - 1, times.size() * 99 / 100)], times.back());
  };
  std::printf("drag 30 -> 75 °C: %d pointer moves, %d file writes (last drag), %d drags\n", movesPerDrag, writes, drags);
  report("moves that wrote the file", writingMoves);
  report("moves within a step", moves);
  return 0;
}
