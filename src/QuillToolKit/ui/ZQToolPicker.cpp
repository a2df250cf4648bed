#include "ZQToolPicker.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "ZQSymbolImage.h"
#include "ZQToolAnchoredPanel.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

constexpr int labelInset = 10;
constexpr int titleToChevron = 8 + 5 + 8;  // stack spacing, the gap's minimum, stack spacing
constexpr qreal chevronPoints = 9;
constexpr qreal buttonRadius = 6;
constexpr int rowInset = 9;
constexpr int rowSpacing = 8;
constexpr qreal checkmarkPoints = 10;
constexpr qreal rowRadius = 4;

class ZQToolPickerRow : public QAbstractButton {
 public:
  ZQToolPickerRow(const QString& title, bool selected, QWidget* parent) : QAbstractButton(parent), selected_(selected) {
    setText(title);
    setAccessibleName(title);
    setFont(ZQToolTheme::font(12));
    setFixedHeight(ZQToolPickerBase::rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
  }

  bool selected() const { return selected_; }
  bool hovered() const { return hovered_; }

 protected:
  void enterEvent(QEnterEvent* event) override {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered_ || selected_)
      painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), rowRadius), ZQToolTheme::primary(this, 0.07));
    const QColor ink = ZQToolTheme::primary(this);
    const int mark = qCeil(ZQSymbolImage::size(checkmarkPoints).width());
    const QRect markRect(width() - rowInset - mark, (height() - mark) / 2, mark, mark);
    const QRect textRect(rowInset, 0, std::max(0, markRect.left() - rowSpacing - rowInset), height());
    painter.setPen(ink);
    painter.setFont(font());
    zqDrawText(painter, QStyle::visualRect(layoutDirection(), rect(), textRect), Qt::AlignLeading | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width()), layoutDirection());
    if (selected_)
      ZQSymbolImage::draw(painter, "checkmark", QStyle::visualRect(layoutDirection(), rect(), markRect), QFont::DemiBold, ink);
  }

 private:
  bool selected_;
  bool hovered_ = false;
};

class PickerAccessible : public QAccessibleWidget {
 public:
  explicit PickerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return static_cast<ZQToolPickerBase*>(widget())->accessibleValue();
    return QAccessibleWidget::text(t);
  }
};

class RowAccessible : public QAccessibleWidget {
 public:
  explicit RowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ListItem) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = static_cast<ZQToolPickerRow*>(widget())->selected();
    return s;
  }
};

QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
  if (qobject_cast<ZQToolPickerBase*>(object)) return new PickerAccessible(static_cast<QWidget*>(object));
  if (auto* row = dynamic_cast<ZQToolPickerRow*>(object)) return new RowAccessible(row);
  return nullptr;
}

void installAccessibleFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(accessibleFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

// The open list: an anchored panel below the picker, rebuilt each time it opens.
class ZQToolPickerList : public ZQToolAnchoredPanel {
 public:
  explicit ZQToolPickerList(ZQToolPickerBase* picker)
      : ZQToolAnchoredPanel(picker, ZQToolPickerBase::listSize(picker->optionCount(), picker->width_)) {
    auto* rows = new QWidget;
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(ZQToolPickerBase::listInset, ZQToolPickerBase::listInset, ZQToolPickerBase::listInset,
                               ZQToolPickerBase::listInset);
    layout->setSpacing(0);
    for (int i = 0; i < picker->optionCount(); ++i) {
      auto* row = new ZQToolPickerRow(picker->optionTitle(i), picker->optionSelected(i), rows);
      QObject::connect(row, &QAbstractButton::clicked, picker, [picker, i] { picker->chooseRow(i); });
      layout->addWidget(row);
    }
    layout->addStretch(1);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    zqSlimScrollIndicators(scroll_);
    scroll_->setWidget(rows);
    rows->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setGeometry(contentRect());
    connect(this, &ZQToolAnchoredPanel::closed, picker, [picker] { picker->listClosed(); });
  }

  QScrollArea* scrollArea() const { return scroll_; }

 private:
  QScrollArea* scroll_;
};

ZQToolPickerBase::ZQToolPickerBase(const QString& label, qreal width, LabelFactory labelContent, QWidget* parent)
    : QAbstractButton(parent), label_(label), width_(std::max(1, qRound(width))) {
  installAccessibleFactory();
  setFixedSize(width_, buttonHeight);
  setFont(ZQToolTheme::font(12));
  setAccessibleName(label_);
  setFocusPolicy(Qt::TabFocus);
  if (labelContent) {
    customLabel_ = labelContent();
    if (customLabel_) {
      customLabel_->setParent(this);
      customLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
      customLabel_->setGeometry(titleRect());
    }
  }
  connect(this, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
}

ZQToolPickerBase::~ZQToolPickerBase() {
  // The list is a child; keep its hide from calling back into a half-destroyed picker.
  expanded_ = false;
  delete list_.data();
}

QString ZQToolPickerBase::selectedTitle() const {
  for (int i = 0; i < optionCount(); ++i)
    if (optionSelected(i)) return optionTitle(i);
  return label_;
}

QString ZQToolPickerBase::accessibleValue() const {
  for (int i = 0; i < optionCount(); ++i)
    if (optionSelected(i)) return optionTitle(i);
  return {};
}

QSize ZQToolPickerBase::listSize(int optionCount, int width) {
  return {std::max(width, listMinimumWidth), std::min(rowHeight * std::max(0, optionCount) + 2 * listInset, listMaximumHeight)};
}

void ZQToolPickerBase::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  if (expanded) {
    openList();
  } else if (list_) {
    list_->close();
  }
}

void ZQToolPickerBase::setLabel(const QString& label) {
  label_ = label;
  setAccessibleName(label_);
  refresh();
}

void ZQToolPickerBase::refresh() {
  if (customLabel_) customLabel_->setState(selectedTitle(), !expanded_);
  QAccessibleValueChangeEvent event(this, accessibleValue());
  if (QAccessible::isActive()) QAccessible::updateAccessibility(&event);
  update();
}

QSize ZQToolPickerBase::sizeHint() const { return {width_, buttonHeight}; }

QRect ZQToolPickerBase::titleRect() const {
  const QRect logical(labelInset, 0, std::max(0, width() - 2 * labelInset - zqPickerChevronSide() - titleToChevron), height());
  return QStyle::visualRect(layoutDirection(), rect(), logical);
}

void zqDrawPickerFace(QPainter& painter, const QWidget* button, int inset) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect bounds = button->rect();
  painter.fillPath(zqContinuousRoundedRect(QRectF(bounds), buttonRadius), ZQToolTheme::primary(button, 0.06));
  const int chevron = zqPickerChevronSide();
  const QRect chevronRect = QStyle::visualRect(
      button->layoutDirection(), bounds, QRect(bounds.width() - inset - chevron, (bounds.height() - chevron) / 2, chevron, chevron));
  ZQSymbolImage::draw(painter, "chevron.down", chevronRect, QFont::DemiBold, ZQToolTheme::secondary(button));
  painter.restore();
}

int zqPickerChevronSide() { return qCeil(ZQSymbolImage::size(chevronPoints).width()); }

void ZQToolPickerBase::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  zqDrawPickerFace(painter, this, labelInset);
  const QRect title = titleRect();
  if (!customLabel_) {
    painter.setPen(ZQToolTheme::primary(this));
    painter.setFont(font());
    zqDrawText(painter, title, Qt::AlignLeading | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(selectedTitle(), Qt::ElideRight, title.width()), layoutDirection());
  }
}

void ZQToolPickerBase::resizeEvent(QResizeEvent* event) {
  if (customLabel_) customLabel_->setGeometry(titleRect());
  QAbstractButton::resizeEvent(event);
}

void ZQToolPickerBase::openList() {
  listOpening();
  auto* list = new ZQToolPickerList(this);
  list_ = list;
  expanded_ = true;
  list->open();
  emit expandedChanged(true);
  refresh();
}

void ZQToolPickerBase::listClosed() {
  if (!expanded_) return;
  expanded_ = false;
  if (list_) list_->deleteLater();
  list_ = nullptr;
  emit expandedChanged(false);
  refresh();
}

void ZQToolPickerBase::chooseRow(int index) {
  choose(index);
  setExpanded(false);
  refresh();
}
