#pragma once
// The small pieces every fan view is built from: the interface language's texts as QString, and the
// margin-less boxes the views stack their children in. Files bring in the names they use with
// `using ZQFanViewKit::lookup;` and so on.
//
// Main thread only (the layouts); the texts read the process-wide localization.

#include <QLocale>
#include <QMargins>
#include <QString>

#include <initializer_list>
#include <string_view>

#include "ZQFanLocalization.h"

class QHBoxLayout;
class QLayout;
class QVBoxLayout;
class QWidget;

namespace ZQFanViewKit {

// The catalog text for `source` in the interface language.
QString lookup(std::string_view source);
// The catalog format for `source` filled with `arguments`.
QString format(std::string_view source, std::initializer_list<ZQFormatArgument> arguments);
// The interface language's locale (what a list sorts its names by).
QLocale locale();

// A column or row installed on `owner` (none when null), `spacing` apart, inside `margins`.
QVBoxLayout* column(QWidget* owner, int spacing, const QMargins& margins = QMargins());
QHBoxLayout* row(QWidget* owner, int spacing, const QMargins& margins = QMargins());
// A column for a parent's layout to take in: no owner, no margins.
QVBoxLayout* column(int spacing);
// A plain widget holding `layout`, whose margins it clears.
QWidget* bare(QLayout* layout);

}  // namespace ZQFanViewKit
