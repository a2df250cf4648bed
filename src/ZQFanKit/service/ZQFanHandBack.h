#pragma once
// Whether the fans are known to be back with the system, and what the panels say while they may not be.
//
// The helper hands the fans back when its client leaves, and a helper started after one that died
// hands back what that one left forced. Neither is certain: no helper may start (the launch-daemon
// manager is gone, or refuses the application's bundle), the helper may hang, or the controller may
// refuse the hand-back while the helper answers as any helper holding no mode does. So when the
// connection ends while a mode was held, the helper ends a held mode on its own (its watchdog), or a
// hand-back was promised, the fan service doubts that the fans are back until its own reading of the
// controller shows the system controlling every fan; it reaches for a helper meanwhile (ZQFanService.h).
// A helper's "done" is not enough: it hands back only the fans it took over, and another program may
// force a fan at any moment. So the same reading decides after a return to the system, and a reading
// that shows a fan forced while no mode of the service holds one is said as well.
//
// Pure values; any thread.

#include <optional>
#include <string_view>

enum class ZQFanHandBack {
  confirmed,      // the last reading showed no fan forced that a mode of the service does not hold
  awaited,        // the connection has just ended, or the helper has just ended the mode on its own;
                  // a helper is being reached
  noHelper,       // a helper was reached for and none answered: none could start, or none is there
  helperSilent,   // a helper took a call and did not answer in time: it may hang
  bundleMissing,  // the launch-daemon manager cannot find the application's bundle to start one
  bundleUnsafe,   // it finds the bundle where others than root could change it
  sealBroken,     // it finds a file of the bundle changed since the bundle was sealed
  stillForced,    // a helper answers, but the controller shows fans the system does not control: the
                  // helper could not hand them back yet (the controller refuses it), and keeps trying
  forcedElsewhere,  // no mode of the service is held, yet the reading shows a fan forced: another
                    // program holds it, or a helper that could not hand it back
};

// The text shown in place of the fan service's error while `state` holds, as its catalog source text;
// none while the error stands (the service's error says what is happening at the moment the
// connection ends).
std::optional<std::string_view> ZQFanHandBackText(ZQFanHandBack state);
