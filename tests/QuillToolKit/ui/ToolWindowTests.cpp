/*
 * Tests the tool window, its visibility object and the standalone root page from the outside,
 * through geometry, signals, recorded environment values and rendered pixels. Window tests use a
 * fixture that redirects the configuration folder before any window exists, because frames are
 * saved and read back between windows. Visibility is followed from the window's own events through
 * the signal to the widgets hosted under it. The standalone root is checked for page switching,
 * for its effect on the embedded value, and for the artwork it loads or replaces with a symbol.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

#include "ToolTestSupport.h"
#include "ZQToolEnvironment.h"
#include "ZQToolStandaloneRoot.h"
#include "ZQToolTheme.h"
#include "ZQToolWindow.h"
#include "ZQUserDefaults.h"

namespace {

// Each test keeps its user defaults in a folder of its own.
class ToolWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
  }
  QTemporaryDir config_;
};

// Signals land in the caller's `seen` through the captured reference. The returned vector is a
// copy taken when connecting, so it does not grow with later signals.
std::vector<bool> recordVisibility(ZQToolWindow& window, std::vector<bool>& seen) {
  QObject::connect(window.visibility(), &ZQToolWindowVisibility::changed, window.visibility(),
                   [&seen](bool v) { seen.push_back(v); });
  return seen;
}

void settleEvents() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace

TEST_F(ToolWindowTest, KeepsItsMinimumSizeAndRemembersItsFrameByTitle) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  {
    // The requested 400x300 lies below the 680x530 minimum, so the window opens at the minimum,
    // centred on the available screen area.
    ZQToolWindow window("Fans", QSize(400, 300), new QWidget);
    EXPECT_EQ(window.frameName(), "FansMainWindow");
    QWidget* frame = window.window();
    EXPECT_EQ(frame->minimumSize(), QSize(680, 530));
    EXPECT_EQ(frame->size(), QSize(680, 530));
    EXPECT_EQ(frame->geometry().center(), screen.center());
    window.show();
    settleEvents();
    frame->resize(500, 400);
    EXPECT_EQ(frame->size(), QSize(680, 530));
    // This is the frame the next window of the same title has to come back with; leaving the block
    // destroys this one first.
    frame->setGeometry(30, 40, 700, 560);
    settleEvents();
  }
  {
    // The remembered 700x560 wins over the requested 900x900. The other title has no record, so it
    // gets its requested size and the centre.
    ZQToolWindow again("Fans", QSize(900, 900), new QWidget);
    EXPECT_EQ(again.window()->geometry(), QRect(30, 40, 700, 560));
    ZQToolWindow other("Calendar", QSize(720, 540), new QWidget);
    EXPECT_EQ(other.window()->size(), QSize(720, 540));
    EXPECT_EQ(other.window()->geometry().center(), screen.center());
  }
  // A frame saved on a screen that is gone, or a damaged record, is not restored.
  ZQUserDefaults::standard().set("NSWindow Frame LostMainWindow", ZQJson{{"x", 90000}, {"y", 90000}, {"width", 700}, {"height", 560}});
  // Records are keyed by a prefix and the frame name, which is the title followed by MainWindow.
  // Here `x` is a string where a number belongs.
  ZQUserDefaults::standard().set("NSWindow Frame BadMainWindow", ZQJson{{"x", "left"}, {"y", 0}, {"width", 700}, {"height", 560}});
  for (const char* title : {"Lost", "Bad"}) {
    // The requested size equals the one in both records, so only the position tells a restored
    // frame from a fresh one.
    ZQToolWindow window(title, QSize(700, 560), new QWidget);
    EXPECT_EQ(window.window()->geometry().center(), screen.center()) << title;
  }
}

TEST_F(ToolWindowTest, VisibilityFollowsShowCloseAndMinimize) {
  ZQToolWindow window("Fans", QSize(700, 560), new QWidget);
  std::vector<bool> seen;
  recordVisibility(window, seen);
  EXPECT_TRUE(window.visibility()->visible());

  window.show();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back());  // at once, before any exposure arrives
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
  settleEvents();
  EXPECT_TRUE(window.visibility()->visible());

  // Dropping the earlier signals makes `front()` the first one that closing causes.
  seen.clear();
  window.window()->close();
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.front());  // announced while the window is still on screen
  EXPECT_FALSE(window.visibility()->visible());

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
  settleEvents();
  EXPECT_TRUE(window.visibility()->visible());

  window.window()->showMinimized();
  settleEvents();
  EXPECT_FALSE(window.visibility()->visible());
  window.window()->showNormal();
  settleEvents();
  EXPECT_TRUE(window.window()->windowHandle()->isExposed());
  EXPECT_TRUE(window.visibility()->visible());

  // Hiding sends no close event, so this covers a path that `close()` above does not.
  window.window()->hide();
  settleEvents();
  EXPECT_FALSE(window.visibility()->visible());
  // No events are processed before the check, so `show()` itself has to set the value.
  window.show();
  EXPECT_TRUE(window.visibility()->visible());
}

TEST(ToolWindowVisibility, EveryAssignmentNotifiesAndReachesTheHostedContent) {
  ZQToolWindowVisibility visibility;
  auto* content = new QWidget;
  auto* leaf = new QWidget(content);
  ZQToolHostedRoot root(&visibility, content);
  std::vector<bool> signalled, watched;
  QObject::connect(&visibility, &ZQToolWindowVisibility::changed, [&](bool v) { signalled.push_back(v); });
  ZQToolEnvironmentWatcher::watchVisible(leaf, [&](bool v) { watched.push_back(v); });

  EXPECT_TRUE(ZQToolEnvironment::visible(leaf));
  // The signal fires for all five assignments, repeats included. The watcher starts from true and
  // hears only changes: the first two are silent, the third gives false, the fourth is silent and
  // the fifth gives true.
  for (bool v : {true, true, false, false, true}) visibility.setVisible(v);
  EXPECT_EQ(signalled, (std::vector<bool>{true, true, false, false, true}));
  EXPECT_EQ(watched, (std::vector<bool>{false, true}));
  EXPECT_TRUE(ZQToolEnvironment::visible(leaf));
}

namespace {

// A page whose minimum height exceeds the room it gets, 2000 against a root 560 high, so that the
// settings page has to scroll.
class Tall : public QWidget {
 public:
  explicit Tall(int height) { setMinimumHeight(height); }
};

}  // namespace

TEST(ToolStandaloneRoot, SwitchesPagesWithTheSubtitleAndButtonName) {
  auto* dashboard = new QWidget;
  auto* settings = new Tall(2000);
  ZQToolStandaloneRoot root("Ventora", "fanblades", dashboard, settings);
  root.resize(760, 560);
  ZQToolTest::settle(&root);

  // No translation in this process's string table: the keys show as they are.
  EXPECT_FALSE(root.showingSettings());
  EXPECT_EQ(root.subtitle(), "本地优先 · 自由使用");
  EXPECT_EQ(root.switchButton()->accessibleName(), "偏好设置");
  EXPECT_TRUE(dashboard->isVisible());
  EXPECT_FALSE(settings->isVisible());

  // The click is delivered synchronously, so the checks that follow need no settling; only the
  // layout checks further down do.
  QTest::mouseClick(root.switchButton(), Qt::LeftButton);
  EXPECT_TRUE(root.showingSettings());
  EXPECT_EQ(root.subtitle(), "偏好设置");
  EXPECT_EQ(root.switchButton()->accessibleName(), "返回工具");
  EXPECT_FALSE(dashboard->isVisible());
  EXPECT_TRUE(settings->isVisible());
  // The tall page scrolls inside the page area, inset 26, under the fixed header.
  ZQToolTest::settle(&root);
  QScrollArea* scroll = root.settingsScrollArea();
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(settings->mapTo(scroll->widget(), QPoint()), QPoint(26, 26));
  const int headerBottom = root.switchButton()->parentWidget()->geometry().bottom();
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  EXPECT_EQ(root.switchButton()->parentWidget()->geometry().bottom(), headerBottom);
  // `bottom()` is the last row inside a rectangle. With a header bottom of 79, the divider takes
  // row 80 and the scroll area starts at row 81, hence the 2.
  EXPECT_EQ(scroll->mapTo(&root, QPoint()).y(), headerBottom + 2);  // below the 1-pt divider

  QTest::mouseClick(root.switchButton(), Qt::LeftButton);
  EXPECT_FALSE(root.showingSettings());
  EXPECT_EQ(root.subtitle(), "本地优先 · 自由使用");
  EXPECT_TRUE(dashboard->isVisible());
}

TEST(ToolStandaloneRoot, ContentSeesNotEmbeddedAndTheTileFallsBackToTheSymbol) {
  QWidget host;
  ZQToolEnvironment::setEmbedded(&host, true);
  auto* dashboard = new QWidget;
  // The host says embedded, yet the dashboard must read false: the root overrides the value for
  // its own subtree and leaves the host's alone.
  auto* root = new ZQToolStandaloneRoot("Ventora", "fanblades", dashboard, new QWidget);
  (new QVBoxLayout(&host))->addWidget(root);
  host.resize(760, 560);
  ZQToolTest::settle(&host);
  EXPECT_TRUE(ZQToolEnvironment::embedded(&host));
  EXPECT_FALSE(ZQToolEnvironment::embedded(dashboard));

  // This test program has no bundle and so no artwork: a blue square with the white symbol.
  const QImage image = ZQToolTest::render(root);
  // The tile covers 44x44 pixels from (26, 18). This pixel is one in from its corner, so a rounded
  // tile would fail here; the next, at (47, 58), lies near the bottom edge, below the symbol.
  EXPECT_TRUE(ZQToolTest::near(QColor(image.pixel(27, 19)), ZQToolTheme::blue()));
  EXPECT_TRUE(ZQToolTest::near(QColor(image.pixel(26 + 21, 18 + 40)), ZQToolTheme::blue()));
  bool white = false;
  for (int y = 18; y < 62 && !white; ++y)
    for (int x = 26; x < 70 && !white; ++x) white = QColor(image.pixel(x, y)) == QColor(Qt::white);
  EXPECT_TRUE(white);
  // `render` leaves out the window background and fills with magenta, so this passes only if the
  // root or a child paints the background itself.
  EXPECT_TRUE(ZQToolTest::near(QColor(image.pixel(400, 300)), ZQToolTheme::background(root)));
}

TEST(ToolStandaloneRoot, LoadsTheArtworkFromTheBundleResources) {
  QTemporaryDir folder;
  const std::filesystem::path app = folder.path().toStdString() + "/Tool.app";
  std::filesystem::create_directories(app / "Contents" / "Resources");
  ASSERT_TRUE(ZQWritePropertyList(app / "Contents" / "Info.plist", ZQJson{{"CFBundleIdentifier", "com.example.tool"}}));
  const auto bundle = ZQBundle::at(app);
  ASSERT_TRUE(bundle);
  const std::filesystem::path artwork = app / "Contents" / "Resources" / "ZQAppIconArtwork.png";

  EXPECT_TRUE(ZQToolStandaloneRoot::loadArtwork(std::nullopt).isNull());
  EXPECT_TRUE(ZQToolStandaloneRoot::loadArtwork(bundle).isNull());
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // artwork is loaded.
  std::ofstream(artwork) << "not a picture";
  EXPECT_TRUE(ZQToolStandaloneRoot::loadArtwork(bundle).isNull());
  QImage picture(16, 16, QImage::Format_ARGB32);
  picture.fill(Qt::green);
  // The picture replaces the damaged file at the same path, so the last check also shows that an
  // earlier failed load is not remembered.
  ASSERT_TRUE(picture.save(QString::fromStdString(artwork.string()), "PNG"));
  EXPECT_EQ(ZQToolStandaloneRoot::loadArtwork(bundle).size(), QSize(16, 16));
}
