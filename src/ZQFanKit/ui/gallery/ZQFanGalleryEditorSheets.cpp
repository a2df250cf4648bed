// Sheets of the menu-bar display picker (closed, open, searching, no result) and the curve editor.

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "ZQFanSliderAndSearchField.h"
#include "ZQFanCurveEditor.h"
#include "ZQFanGallery.h"
#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanPreferencesStore.h"
#include "ZQToolAnchoredPanel.h"

namespace {

const ZQDate sampled = ZQDate::now();

// A sensor name as the controller layer makes it: a catalog format filled with the key.
std::string named(std::string format, const std::string& key) { return format.replace(format.find("%@"), 2, key); }

ZQFanSnapshot gallerySample() {
  ZQFanSnapshot s;
  s.sampledAt = sampled;
  s.fanCount = 2;
  s.fans = {{1, "右风扇", 2140.0, 1200.0, 6000.0, {}, false}, {0, "左风扇", 1985.0, 1200.0, 6000.0, {}, false}};
  const std::string core = "CPU 核心 · %@";
  s.temperatures = {{"TC10", named(core, "TC10"), ZQThermalGroup::cpu, 58.4},
                    {"TC1C", named(core, "TC1C"), ZQThermalGroup::cpu, 61.2},
                    {"TC0P", named(core, "TC0P"), ZQThermalGroup::cpu, 55.0},
                    {"TG0P", "GPU", ZQThermalGroup::gpu, 49.5},
                    {"TB0T", named("电池 · %@", "TB0T"), ZQThermalGroup::battery, 31.0},
                    {"TH0a", named("存储 · %@", "TH0a"), ZQThermalGroup::storage, 38.6}};
  return s;
}

// A picker with its popover rendered beside it: the popover is a window of its own, so the sheet
// shows a copy of its content laid on the page.
class PickerSheet : public ZQFanGalleryPage {
 public:
  PickerSheet(std::vector<ZQFanMenuDisplay> selection, bool open, QString search, QString caption)
      : ZQFanGalleryPage(400), selection_(std::move(selection)) {
    this->caption(caption);
    picker_ = new ZQFanMenuDisplayPicker({[this] { return selection_; }, [this](const auto& s) { selection_ = s; }},
                                         gallerySample(), false, ZQFanMenuDisplayPicker::controlWidth,
                                       ZQFanMenuDisplayPickerModel::texts(), nullptr,
                                         [] { return sampled; });
    add(picker_);
    open_ = open;
    search_ = search;
    if (open) {
      holder_ = new QLabel;
      holder_->setFixedSize(290, 354 + ZQToolAnchoredPanel::panelMetrics.arrowHeight);
      add(holder_);
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    ZQFanGalleryPage::showEvent(event);
    if (!open_ || picker_->expanded()) return;
    // The popover is a window of its own: open it off screen once the page is up, and lay a picture
    // of it on the page where it would appear, below the button.
    QTimer::singleShot(0, this, [this] {
      picker_->setExpanded(true);
      auto* popover = picker_->popover();
      if (!popover) return;
      popover->setAttribute(Qt::WA_DontShowOnScreen);
      if (!search_.isEmpty()) picker_->searchField()->field()->setText(search_);
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      holder_->setPixmap(popover->grab());
    });
  }

 private:
  std::vector<ZQFanMenuDisplay> selection_;
  ZQFanMenuDisplayPicker* picker_;
  QLabel* holder_ = nullptr;
  bool open_ = false;
  QString search_;
};

ZQFanGallerySheet closed("menu-display-picker", [](const ZQFanGalleryVariant&) -> QWidget* {
  auto* page = new ZQFanGalleryPage(400);
  page->caption("Icon only");
  auto keep = std::make_shared<std::vector<ZQFanMenuDisplay>>();
  page->add(new ZQFanMenuDisplayPicker({[keep] { return *keep; }, [keep](const auto& s) { *keep = s; }}, gallerySample(),
                                       false, ZQFanMenuDisplayPicker::controlWidth,
                                       ZQFanMenuDisplayPickerModel::texts(), nullptr, [] { return sampled; }));
  page->caption("Three readings (summary scrolls)");
  auto three = std::make_shared<std::vector<ZQFanMenuDisplay>>(
      std::vector<ZQFanMenuDisplay>{ZQFanMenuDisplay::cpuTemperature, ZQFanMenuDisplay::fan(0), ZQFanMenuDisplay::sensor("TB0T")});
  page->add(new ZQFanMenuDisplayPicker({[three] { return *three; }, [three](const auto& s) { *three = s; }}, gallerySample(),
                                       true, ZQFanMenuDisplayPicker::controlWidth,
                                       ZQFanMenuDisplayPickerModel::texts(), nullptr, [] { return sampled; }));
  page->caption("Width 300");
  page->add(new ZQFanMenuDisplayPicker({[three] { return *three; }, [three](const auto& s) { *three = s; }}, gallerySample(),
                                       true, 300, ZQFanMenuDisplayPickerModel::texts(), nullptr, [] { return sampled; }));
  return page;
});

ZQFanGallerySheet open("menu-display-picker-open", [](const ZQFanGalleryVariant&) -> QWidget* {
  return new PickerSheet({ZQFanMenuDisplay::cpuTemperature, ZQFanMenuDisplay::sensor("TC1C")}, true, {}, "Open, two chosen");
});

ZQFanGallerySheet search("menu-display-picker-search", [](const ZQFanGalleryVariant&) -> QWidget* {
  return new PickerSheet({ZQFanMenuDisplay::sensor("TC0P")}, true, "tc", "Searching \"tc\"");
});

ZQFanGallerySheet noResult("menu-display-picker-no-result", [](const ZQFanGalleryVariant&) -> QWidget* {
  return new PickerSheet({}, true, "xyz", "No result");
});

// The editor over a store on a temporary file, so the gallery never touches real preferences.
class CurveSheet : public ZQFanGalleryPage {
 public:
  CurveSheet(const ZQFanCurve& curve, bool fahrenheit) : ZQFanGalleryPage(420) {
    store_ = std::make_unique<ZQFanPreferencesStore>(std::filesystem::path(folder_.filePath("preferences.json").toStdString()));
    store_->editPreferences([&](ZQFanPreferences& p) {
      p.curve = curve;
      p.fahrenheit = fahrenheit;
    });
    caption(fahrenheit ? "Fahrenheit, sensor missing from the sample" : "Celsius, 45 / 80 / 25");
    // The editor shows the store's curve, as the page that holds it would.
    auto* editor = new ZQFanCurveEditor(ZQFanCurveEditorModel::texts());
    editor->sync(store_->preferences().curve, store_->preferences().fahrenheit, gallerySample());
    add(editor);
  }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<ZQFanPreferencesStore> store_;
};

ZQFanGallerySheet curve("curve-editor", [](const ZQFanGalleryVariant&) -> QWidget* {
  return new CurveSheet(ZQFanCurve{"cpuHottest", 45, 80, 25}, false);
});

ZQFanGallerySheet curveFahrenheit("curve-editor-fahrenheit", [](const ZQFanGalleryVariant&) -> QWidget* {
  return new CurveSheet(ZQFanCurve{"TB1T", 62, 70, 10}, true);
});

}  // namespace
