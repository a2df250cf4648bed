// Ventora: the menu-bar fan application.
//
//   Ventora [--window] [--perch-host] [URL...]
//
// One instance runs per user: a later start hands its URLs to the running instance and ends (a start
// without URLs asks it to show its window). --window opens the fan window at start. A host opening
// the application passes --perch-host and a perch-connect URL naming its bundle.

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "NSStatusBar.h"
#include "NSWorkspace.h"
#include "VentoraApplication.h"
#include "VentoraPopover.h"
#include "VentoraStatusItem.h"
#include "VentoraWidgetPlaces.h"
#include "VentoraWindow.h"
#include "ZQFanAppearance.h"
#include "ZQToolTheme.h"
#include "VentoraSignals.h"
#include "ZQBundle.h"
#include "ZQProcessOutput.h"
#include "NSWorkspaceOpen.h"

int main(int argc, char** argv) {
  ZQIgnoreClosedOutput();
  bool showWindow = false;
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--window") {
      showWindow = true;
    } else if (argument == "--perch-host") {
      // Marks an opening by a host; the URL that follows says which.
    } else if (argument.starts_with("-")) {
      std::fprintf(stderr, "Ventora: unknown option %s\nusage: Ventora [--window] [--perch-host] [URL...]\n", argument.c_str());
      return 2;
    } else {
      urls.push_back(argument);
    }
  }

  const auto& bundle = ZQBundle::main();
  const auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
  if (!identifier) {
    std::fputs("Ventora: runs only from inside its application bundle\n", stderr);
    return 1;
  }

  NSStatusBar::prepareProcess();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ZQToolTheme::useApplicationFont();
  const auto appearance = ZQFanFollowAppearance(NSWorkspace::sharedWorkspace());
  VentoraApplication* running = nullptr;
  VentoraWindow* runningWindow = nullptr;
  ZQApplicationInstance instance;
  const bool claimed = instance.claim(*identifier, [&app, &running, &runningWindow](std::vector<std::string> received) {
    QMetaObject::invokeMethod(&app, [&running, &runningWindow, received = std::move(received)] {
      if (!running) return;
      // A plain second start asks for the window; a host's start brings its connect URL.
      if (received.empty() && runningWindow) runningWindow->show();
      running->open(received);
    }, Qt::QueuedConnection);
  });
  if (!claimed) return ZQApplicationInstance::handOver(*identifier, urls) ? 0 : 1;

  ventoraRecordWidgetPlaces(&app);
  VentoraApplication application;
  running = &application;
  VentoraSignals endingSignals([&application](int) { application.quit(); });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &application, [&application] { application.quit(); });
  VentoraStatusItem statusItem(application.fans(), application.preferences(), application.carousel());
  VentoraWindow window(application.preferences(), application.fans());
  runningWindow = &window;
  QObject::connect(&statusItem, &VentoraStatusItem::secondaryClicked, &application, [&window] { window.show(); });
  VentoraPopover popover(application.preferences(), application.fans(), statusItem, [&application] { application.quit(); });
  QObject::connect(&application, &VentoraApplication::quitting, &popover, [&popover] { popover.close(); });
  application.open(urls);
  if (showWindow) window.show();
  const int status = app.exec();
  running = nullptr;
  runningWindow = nullptr;
  return status;
}
