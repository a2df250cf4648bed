/*
 * Tells a dark palette from a light one; equal lightness counts as light.
 */
#include "NSAppearance.h"

bool NSAppearanceIsDark(const QPalette& palette) {
  const int window = palette.color(QPalette::Active, QPalette::Window).lightness();
  const int text = palette.color(QPalette::Active, QPalette::WindowText).lightness();
  return window < text;
}
