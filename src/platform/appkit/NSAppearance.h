#pragma once
// The desktop's appearance as a palette shows it: dark when its window colour is darker than its text.

#include <QPalette>

bool NSAppearanceIsDark(const QPalette& palette);
