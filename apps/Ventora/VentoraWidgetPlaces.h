#pragma once
// For end-to-end tests that drive the application with real input events: when ZQ_WIDGET_PLACES names
// a file, every time a window is shown, moved or resized, or lays itself out anew (as a text that
// changes makes it), the screen rectangle of each visible widget or window that has an object name
// is appended to it as one JSON line {"name", "x", "y", "width", "height", "text"} (the texts and
// labels the widget shows, one per line), after a line {"batch": N} that opens each such record and before a line {"end": N}
// that closes it, so the last closed batch tells what is visible now. Does nothing when the variable
// is not set. Main thread only.

class QObject;

void ventoraRecordWidgetPlaces(QObject* application);
