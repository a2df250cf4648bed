// The status item's content in its button: no lines, one line, two lines in the rpm column, mixed
// lines, joined speeds; highlighted, emphasized and disabled.

#include <QHBoxLayout>
#include <QPainter>

#include "NSStatusBar.h"
#include "ZQFanGallery.h"
#include "ZQFanStatusContentView.h"

namespace {

// A strip of menu bar holding one status item button sized as the item would be.
class MenuBarStrip : public QWidget {
 public:
  MenuBarStrip(const std::vector<std::string>& lines, double rpm, NSBackgroundStyle style, bool highlighted,
               bool enabled) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    auto* button = new NSStatusBarButton;
    button->setBackgroundStyle(style);
    button->setHighlighted(highlighted);
    button->setEnabled(enabled);
    auto* content = new ZQFanStatusContentView(button);
    // A still icon at a fixed angle: frames of a gallery do not move.
    content->update(ZQFanMenuReadout{lines, {}}, rpm, false, 0);
    const int width = int(std::ceil(content->preferredWidth()));
    // Sized as the application sizes it: the button only; the content fills it.
    button->setFixedSize(width, int(NSStatusBar::thickness));
    layout->addWidget(button);
    layout->addStretch();
    setFixedHeight(int(NSStatusBar::thickness));
    setMinimumWidth(312);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), palette().color(QPalette::Window)); }
};

const ZQFanGallerySheet statusItem("status-item", [](const ZQFanGalleryVariant&) -> QWidget* {
  auto* page = new ZQFanGalleryPage(360);
  struct Item {
    const char* caption;
    std::vector<std::string> lines;
    NSBackgroundStyle style = NSBackgroundStyle::normal;
    bool highlighted = false;
    bool enabled = true;
  };
  const std::vector<Item> items = {
      {"Icon only", {}},
      {"One line", {"52.5°C"}},
      {"One speed", {"1200 rpm"}},
      {"Two speeds, rpm column", {"1200 rpm", "980 rpm"}},
      {"Temperature and speed", {"52°C", "1200 rpm"}},
      {"Joined speeds", {"1200 rpm · 1300 rpm", "1250 rpm"}},
      {"Highlighted", {"1200 rpm", "980 rpm"}, NSBackgroundStyle::normal, true},
      {"Emphasized", {"1200 rpm", "980 rpm"}, NSBackgroundStyle::emphasized, true},
      {"Disabled", {"— rpm"}, NSBackgroundStyle::normal, false, false},
  };
  for (const Item& item : items) {
    page->caption(item.caption);
    page->add(new MenuBarStrip(item.lines, 1200, item.style, item.highlighted, item.enabled));
  }
  return page;
});

}  // namespace
