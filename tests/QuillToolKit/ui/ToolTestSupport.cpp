/*
 * Gives the widget tests one application and a way to check what a widget paints, pixel by pixel.
 * A global googletest environment registers itself during static initialization, creates the
 * application before the first test and destroys it after the last. Tests then settle a widget,
 * render it to an image, and compare the pixels with a tolerance or against a blended colour.
 */
#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QTextDocument>

#include <cstdlib>
#include <memory>

#include "ZQToolTheme.h"

namespace {

class Application : public ::testing::Environment {
 public:
  void SetUp() override {
    // QApplication picks its platform while it is constructed, so this must come first; a value
    // already in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    ZQToolTheme::useApplicationFont();
    QApplication::setPalette(ZQToolTest::palette(false));
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps references to these, so they are declared before `app_` and destroyed after
  // it.
  int argc_ = 1;
  char name_[32] = "widget-tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// googletest takes ownership of the environment.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new Application);

}  // namespace

namespace ZQToolTest {

QPalette palette(bool dark) {
  QPalette p;
  p.setColor(QPalette::Window, dark ? QColor(30, 30, 32) : QColor(236, 236, 236));
  p.setColor(QPalette::WindowText, dark ? QColor(255, 255, 255) : QColor(0, 0, 0));
  p.setColor(QPalette::Base, dark ? QColor(20, 20, 20) : QColor(255, 255, 255));
  p.setColor(QPalette::Text, dark ? QColor(255, 255, 255) : QColor(0, 0, 0));
  return p;
}

void settle(QWidget* widget) {
  widget->show();
  // Handling one event can post others, hence several rounds.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

QImage render(QWidget* widget, const QColor& background) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

QSet<QRgb> colours(QWidget* widget, const QColor& background) {
  QSet<QRgb> set;
  const QImage image = render(widget, background);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) set.insert(image.pixel(x, y));
  return set;
}

bool near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QColor over(const QColor& top, const QColor& bottom) {
  // For example, black at alpha 0.07 over white gives 0.93 in each channel.
  const double a = top.alphaF();
  return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)), float(top.greenF() * a + bottom.greenF() * (1 - a)),
                          float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

QString shownToolTip(const QString& toolTip) {
  QTextDocument document;
  if (Qt::mightBeRichText(toolTip)) document.setHtml(toolTip);
  else document.setPlainText(toolTip);
  return document.toPlainText();
}

}  // namespace ZQToolTest
