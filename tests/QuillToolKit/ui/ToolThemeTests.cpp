#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>

#include "ToolTestSupport.h"
#include "ZQToolEnvironment.h"
#include "ZQToolTheme.h"

using ZQToolTest::near;

TEST(ToolTheme, ColoursFollowTheWidgetsAppearanceAtReadTime) {
  QWidget widget;
  struct Case {
    bool dark;
    QColor background, card, ink;
  } cases[] = {
      {false, QColor::fromRgbF(0.95f, 0.965f, 0.985f), Qt::white, Qt::black},
      {true, QColor::fromRgbF(0.07f, 0.09f, 0.13f), QColor::fromRgbF(0.105f, 0.13f, 0.18f), Qt::white},
  };
  for (const Case& c : cases) {
    // The same widget, repainted after an appearance switch, reads the other colours.
    widget.setPalette(ZQToolTest::palette(c.dark));
    SCOPED_TRACE(c.dark ? "dark" : "light");
    EXPECT_EQ(ZQToolTheme::appearance(&widget), c.dark ? ZQToolTheme::Appearance::dark : ZQToolTheme::Appearance::light);
    EXPECT_EQ(ZQToolTheme::background(&widget), c.background);
    EXPECT_EQ(ZQToolTheme::card(&widget), c.card);
    EXPECT_EQ(ZQToolTheme::ink(&widget), c.ink);
    QColor secondary = c.ink, border = c.ink;
    secondary.setAlphaF(0.5f);
    border.setAlphaF(0.07f);
    EXPECT_TRUE(near(ZQToolTheme::secondary(&widget), secondary, 1));
    EXPECT_TRUE(near(ZQToolTheme::border(&widget), border, 1));
    EXPECT_EQ(ZQToolTheme::blue(), QColor::fromRgbF(0.12f, 0.46f, 0.95f));
    EXPECT_EQ(ZQToolTheme::softBlue().rgb(), ZQToolTheme::blue().rgb());
    EXPECT_NEAR(ZQToolTheme::softBlue().alphaF(), 0.07, 0.004);
  }

  // A palette that is neither light text on dark nor the reverse counts as light.
  QPalette grey;
  grey.setColor(QPalette::Window, QColor(128, 128, 128));
  grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
  EXPECT_EQ(ZQToolTheme::appearance(grey), ZQToolTheme::Appearance::light);
}

TEST(ToolTheme, FontsAreSetInPixels) {
  const QFont font = ZQToolTheme::font(15, QFont::DemiBold);
  EXPECT_EQ(font.pixelSize(), 15);
  EXPECT_EQ(font.weight(), QFont::DemiBold);
}

// The language list's names in the regular interface font: per column of text, the Chinese, Japanese
// and Korean names carry on average at most a third more ink than the Latin names (their denser
// characters a little more; the CJK regular face draws them 1.6 times as dark, visibly bolder).
TEST(ToolTheme, RegularCJKTextHasTheColourOfTheLatinTextAroundIt) {
  if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC Light")))
    GTEST_SKIP() << "the light CJK face is not installed (scripts/setup installs it)";
  const QFont font = ZQToolTheme::font(12);
  const auto inkPerColumn = [&](const char* name) {
    QImage image(160, 26, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 0, 217));
    painter.drawText(QRect(4, 0, 156, 26), Qt::AlignVCenter, QString::fromUtf8(name));
    painter.end();
    int left = image.width(), right = -1;
    long ink = 0;
    for (int x = 0; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y)
        if (const int dark = 255 - qGray(image.pixel(x, y)); dark > 0) {
          ink += dark;
          left = std::min(left, x);
          right = std::max(right, x);
        }
    return right < left ? 0.0 : double(ink) / (right - left + 1);
  };
  const auto mean = [&](std::initializer_list<const char*> names) {
    double sum = 0;
    for (const char* name : names) sum += inkPerColumn(name);
    return sum / double(names.size());
  };
  const double latin = mean({"English", "Deutsch", "Français", "Español", "Русский"});
  const double cjk = mean({"简体中文", "繁體中文", "日本語", "한국어"});
  EXPECT_LE(cjk, 1.35 * latin) << "the CJK names are drawn bolder than the Latin names";
}

TEST(ToolEnvironment, ValuesHoldForTheirSubtreeAndFollowReparenting) {
  QWidget root;
  auto* host = new QWidget(&root);
  auto* inner = new QWidget(host);
  auto* leaf = new QWidget(inner);
  auto* sibling = new QWidget(&root);

  EXPECT_FALSE(ZQToolEnvironment::embedded(leaf));
  EXPECT_TRUE(ZQToolEnvironment::visible(leaf));

  std::vector<bool> seen;
  ZQToolEnvironmentWatcher::watchEmbedded(leaf, [&](bool v) { seen.push_back(v); });
  ZQToolEnvironment::setEmbedded(host, true);
  EXPECT_TRUE(ZQToolEnvironment::embedded(host));
  EXPECT_TRUE(ZQToolEnvironment::embedded(leaf));
  EXPECT_FALSE(ZQToolEnvironment::embedded(&root));
  EXPECT_FALSE(ZQToolEnvironment::embedded(sibling));

  // A descendant's own write wins for its subtree only.
  ZQToolEnvironment::setEmbedded(inner, false);
  EXPECT_FALSE(ZQToolEnvironment::embedded(leaf));
  EXPECT_TRUE(ZQToolEnvironment::embedded(host));
  ZQToolEnvironment::setEmbedded(inner, false);  // announced again, but nothing changed for the leaf
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  // A widget moved under the host, or created there later, resolves the host's value.
  auto* moved = new QWidget(sibling);
  auto* movedChild = new QWidget(moved);
  std::vector<bool> movedSeen;
  ZQToolEnvironmentWatcher::watchEmbedded(movedChild, [&](bool v) { movedSeen.push_back(v); });
  moved->setParent(host);
  EXPECT_TRUE(ZQToolEnvironment::embedded(movedChild));
  EXPECT_EQ(movedSeen, (std::vector<bool>{true}));
  moved->setParent(sibling);
  EXPECT_EQ(movedSeen, (std::vector<bool>{true, false}));
  auto* later = new QWidget;
  (new QVBoxLayout(host))->addWidget(later);
  EXPECT_TRUE(ZQToolEnvironment::embedded(later));

  // The values are independent.
  ZQToolEnvironment::setVisible(host, false);
  EXPECT_FALSE(ZQToolEnvironment::visible(leaf));
  EXPECT_FALSE(ZQToolEnvironment::embedded(leaf));
  EXPECT_FALSE(ZQToolEnvironment::reduceMotion(leaf));
  std::vector<bool> reduceSeen;
  ZQToolEnvironmentWatcher::watchReduceMotion(leaf, [&](bool v) { reduceSeen.push_back(v); });
  ZQToolEnvironment::setReduceMotion(&root, true);
  EXPECT_TRUE(ZQToolEnvironment::reduceMotion(leaf));
  EXPECT_FALSE(ZQToolEnvironment::visible(leaf));
  EXPECT_EQ(reduceSeen, (std::vector<bool>{true}));
}
