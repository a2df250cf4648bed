#include "ZQFanPanelTestFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <filesystem>
#include <fstream>

#include "ZQToolPicker.h"
#include "ZQToolText.h"

namespace ZQFanPanelTest {

std::vector<QString> PanelTest::chineseTexts(QWidget* root) {
  std::vector<QString> found;
  auto check = [&](QWidget* widget, const QString& text) {
    for (QChar c : text) {
      if (c.script() == QChar::Script_Han) {
        found.push_back(QString::fromUtf8(widget->metaObject()->className()) + ": " + text);
        return;
      }
    }
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    if (!widget->isVisibleTo(root) && widget != root) continue;
    check(widget, widget->toolTip());
    check(widget, widget->accessibleName());
    check(widget, widget->accessibleDescription());
    if (auto* text = dynamic_cast<ZQToolText*>(widget)) check(widget, text->text());
    if (auto* label = dynamic_cast<ZQToolLabel*>(widget)) check(widget, label->title());
    if (auto* label = dynamic_cast<QLabel*>(widget)) check(widget, label->text());
    if (auto* button = dynamic_cast<QAbstractButton*>(widget)) check(widget, button->text());
    if (auto* field = dynamic_cast<QLineEdit*>(widget)) {
      check(widget, field->text());
      check(widget, field->placeholderText());
    }
    if (auto* picker = dynamic_cast<ZQToolPickerBase*>(widget)) {
      check(widget, picker->label());
      check(widget, picker->selectedTitle());
    }
  }
  return found;
}

std::vector<QString> PanelTest::scrollBarsWithArrows(QWidget* root) {
  std::vector<QString> found;
  QList<QAbstractScrollArea*> areas = root->findChildren<QAbstractScrollArea*>();
  if (auto* area = qobject_cast<QAbstractScrollArea*>(root)) areas.prepend(area);
  for (QAbstractScrollArea* area : areas) {
    QScrollBar* bar = area->verticalScrollBar();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = 100;
    option.pageStep = 10;
    option.subControls = QStyle::SC_All;
    option.rect = QRect(0, 0, bar->sizeHint().width(), 200);
    for (auto control : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
      if (bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar).height() > 0) {
        found.push_back(area->objectName().isEmpty() ? QString::fromUtf8(area->metaObject()->className()) : area->objectName());
        break;
      }
    }
  }
  return found;
}

std::optional<ZQBundle> PanelTest::tablesBundle() const {
  const std::filesystem::path contents = folder.path() / "Tables.app" / "Contents";
  std::filesystem::create_directories(contents);
  std::ofstream(contents / "Info.plist") << R"(<?xml version="1.0"?><plist version="1.0"><dict/></plist>)";
  std::filesystem::create_directory_symlink(ZQ_FAN_LOCALIZABLE_DIR, contents / "Resources");
  return ZQBundle::at(contents.parent_path());
}

}  // namespace ZQFanPanelTest
