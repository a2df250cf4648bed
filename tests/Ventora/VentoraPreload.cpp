// A library of the console user's own, preloaded into a genuine program by the hand-back tests: its
// presence alone is what the helper and the bridge must refuse, so it does nothing.

extern "C" int zq_console_user_preload() { return 0; }
