/*
 * Converts catalog texts to QString and builds the plain boxes and layouts that views stack their
 * children in. Nothing is cached, so a view must ask again after a language change to get new
 * texts.
 */
#include "ZQFanViewKit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "ZQFanLanguageEvents.h"

namespace ZQFanViewKit {

QString lookup(std::string_view source) { return QString::fromStdString(ZQFanLocalization::string(source)); }

QString format(std::string_view source, std::initializer_list<ZQFormatArgument> arguments) {
  return QString::fromStdString(ZQFanLocalization::format(source, arguments));
}

QLocale locale() { return ZQFanLanguageEvents::locale(); }

QVBoxLayout* column(QWidget* owner, int spacing, const QMargins& margins) {
  auto* layout = new QVBoxLayout(owner);
  layout->setSpacing(spacing);
  layout->setContentsMargins(margins);
  return layout;
}

QHBoxLayout* row(QWidget* owner, int spacing, const QMargins& margins) {
  auto* layout = new QHBoxLayout(owner);
  layout->setSpacing(spacing);
  layout->setContentsMargins(margins);
  return layout;
}

// Without an owner the layout belongs to nobody until the caller adds it to another layout or sets
// it on a widget.
QVBoxLayout* column(int spacing) { return column(nullptr, spacing); }

QWidget* bare(QLayout* layout) {
  auto* box = new QWidget;
  layout->setContentsMargins(0, 0, 0, 0);
  // The box takes ownership of the layout but has no parent itself, so the caller must place it.
  box->setLayout(layout);
  return box;
}

}  // namespace ZQFanViewKit
