/*
 * Flattens a widget tree into one reading order and moves the keyboard focus along it. walk and
 * walkLayout call each other over a shared list and a shared set of widgets already seen, taking
 * layout items first and the remaining children after them. stops and focusNext build the order
 * afresh at each call, so widgets added, hidden or disabled in between need no notice.
 */
#include "ZQToolKeyboard.h"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QSet>

namespace ZQToolKeyboard {

namespace {

void walk(const QWidget* parent, QList<QWidget*>& order, QSet<const QWidget*>& seen);

void walkLayout(const QLayout* layout, QList<QWidget*>& order, QSet<const QWidget*>& seen) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (!item) continue;
    if (QWidget* widget = item->widget()) {
      if (seen.contains(widget)) continue;
      seen.insert(widget);
      order.append(widget);
      walk(widget, order, seen);
    } else if (const QLayout* inner = item->layout()) {
      walkLayout(inner, order, seen);
    }
  }
}

void walk(const QWidget* parent, QList<QWidget*>& order, QSet<const QWidget*>& seen) {
  // A widget in a layout is also a child of its parent. Taking the layout first fixes its place,
  // and the seen set then keeps the child pass from listing it twice.
  if (const QLayout* layout = parent->layout()) walkLayout(layout, order, seen);
  // A scroll view holds its content outside any layout; so do widgets placed by hand.
  const QWidget* container = parent;
  if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(parent)) container = scroll->viewport();
  const auto lookIn = [&](const QWidget* holder) {
    for (QObject* object : holder->children()) {
      auto* widget = qobject_cast<QWidget*>(object);
      // Dialogs and popups parented here are windows of their own, so they and their content stay
      // out of the order.
      if (!widget || widget->isWindow() || seen.contains(widget)) continue;
      seen.insert(widget);
      order.append(widget);
      walk(widget, order, seen);
    }
  };
  // The viewport's content goes before the scroll view's other children, such as its scroll bars.
  if (container != parent) lookIn(container);
  lookIn(parent);
}

// isVisibleTo asks whether the widget would show if root did, so a root not yet on screen can have
// stops. A widget with a focus proxy is passed over because setFocus on it would land on the
// proxy.
bool isStop(const QWidget* widget, const QWidget* root) {
  return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() && widget->isVisibleTo(root) &&
         widget->window() == root->window() && !widget->focusProxy();
}

}  // namespace

QList<QWidget*> readingOrder(const QWidget* root) {
  QList<QWidget*> order;
  QSet<const QWidget*> seen{root};
  walk(root, order, seen);
  return order;
}

QList<QWidget*> stops(const QWidget* root) {
  QList<QWidget*> found;
  for (QWidget* widget : readingOrder(root))
    if (isStop(widget, root)) found.append(widget);
  return found;
}

bool focusNext(QWidget* root, bool next) {
  const QList<QWidget*> order = readingOrder(root);
  const qsizetype count = order.size();
  if (count == 0) return false;
  // From the focused widget's place; from just before the first (or after the last) when the focus is
  // on the root or outside it.
  const QWidget* focused = QApplication::focusWidget();
  qsizetype from = focused ? order.indexOf(const_cast<QWidget*>(focused)) : -1;
  if (from < 0) from = next ? -1 : count;
  for (qsizetype step = 1; step <= count; ++step) {
    // The remainder keeps the sign of its left side, so count is added before a second one. With 5
    // widgets, going back from 0 gives -1, then 4; going forward from -1 gives 0. The last step
    // returns to the starting widget, so a lone stop gets the focus again.
    const qsizetype index = ((from + (next ? step : -step)) % count + count) % count;
    QWidget* candidate = order[index];
    if (!isStop(candidate, root)) continue;
    candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    reveal(candidate);
    return true;
  }
  return false;
}

void reveal(QWidget* widget, int margin) {
  for (QWidget* ancestor = widget->parentWidget(); ancestor && !ancestor->isWindow(); ancestor = ancestor->parentWidget()) {
    auto* scroll = qobject_cast<QScrollArea*>(ancestor);
    // Scroll bars and other parts outside the scrolled widget cannot be scrolled into view, so
    // that scroll area is skipped and the climb goes on.
    if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(widget)) continue;
    scroll->ensureWidgetVisible(widget, margin, margin);
  }
}

}  // namespace ZQToolKeyboard
