#pragma once
// A change of the user's preferences that a control asks for. The page that holds the control applies
// it to the preferences in force at that moment (so the request replaces only what the user changed,
// never a field someone else changed meanwhile), and the new preferences reach the control again
// through the page's next `sync`.

#include <functional>

#include "ZQFanPreferences.h"

using ZQFanPreferencesEdit = std::function<void(ZQFanPreferences&)>;
