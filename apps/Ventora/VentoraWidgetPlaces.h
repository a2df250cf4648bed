#pragma once
// For end-to-end tests that drive the application with real input events: when ZQ_WIDGET_PLACES names
// a file, every time a window is shown, moved or resized the screen rectangle of each visible widget
// that has an object name is appended to it as one JSON line {"name", "x", "y", "width", "height"},
// after a line {"batch": N} that opens each such record, so the last batch tells what is visible now.
// Does nothing when the variable is not set. Main thread only.

class QObject;

void ventoraRecordWidgetPlaces(QObject* application);
