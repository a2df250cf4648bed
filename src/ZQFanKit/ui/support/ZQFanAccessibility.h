#pragma once
// What the fan views present to assistive technology where Qt's own reading of the widget tree would
// say something else:
//
// - Decorative views (the rotors, the mode tabs' selection shape, the scrolling picker text) are no
//   elements: the view that holds them does not list them.
// - ZQFanSlider is a slider with a value that assistive technology can read and set; a value set that
//   way is edited as a key press would edit it (one "began", the value, one "ended").
// - ZQFanSpeedBar is a progress bar whose value is its percentage; a bar that carries the property
//   "accessibleValue" reads that text as its value (the popover's "42%" or "未读取").
// - A widget marked with `combine` is one element whose name is what its children show, read
//   together in order; its children are not listed.
// - The window's temperature rows list the name and the value as two texts; the popover's rows are
//   one element that reads both.
// - The display picker's button reads the selection detail as its value; its list lists each row
//   (with its selected state and a press action), group title and no-result text as an element.
//
// Every fan view that needs one of these calls `install()` when built, after the application object
// exists (Qt asks the factories installed last first). Main thread only.

class QWidget;

namespace ZQFanAccessibility {

void install();

// Makes `widget` one element reading its children together (see above).
void combine(QWidget* widget);

// Whether `widget` is left out of the accessibility tree.
bool decorative(const QWidget* widget);

}  // namespace ZQFanAccessibility
