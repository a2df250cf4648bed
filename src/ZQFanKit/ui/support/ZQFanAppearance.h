#pragma once
// Light or dark for the whole application, following the desktop.
//
// Main thread only, after the QApplication exists.

#include "ZQNotificationCenter.h"

class NSWorkspace;

// Gives the application the tool palette of the workspace's appearance (the desktop's colour scheme
// or its override) now and on every change, for as long as the returned observer lives.
[[nodiscard]] ZQNotificationCenter::Observer ZQFanFollowAppearance(NSWorkspace& workspace);
