#pragma once
// Opening an application with URLs, and the single running instance of an application per user.
//
// `NSWorkspaceOpenURLs` hands the URLs to the application bundle at `applicationURL`: when an instance
// of it (same bundle identifier) already runs for this user, to that instance over its per-user
// instance socket; otherwise it starts the bundle's executable detached (a session of its own, not a
// child of the caller) with the configuration's arguments followed by the URLs, each one argv element,
// never through a shell, in the caller's environment. The completion reports when the URLs were handed
// over (the instance acknowledged them, or the executable was started), not when the application is
// ready; none means success, else the reason. It runs once, on a thread of its own.
//
// `ZQApplicationInstance` is the receiving side: the running application claims its bundle identifier
// for this user and is then given the URLs that later openings bring. An application that finds
// another instance already holding the claim hands its own URLs over with `handOver` and ends.
// The instance socket lives in the per-user temporary folder (private to the user) and answers only
// peers of this effective user.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZQFileDescriptor.h"

struct NSWorkspaceOpenConfiguration {
  bool activates = true;  // nothing comes to the front here; kept for the callers' sake
  std::vector<std::string> arguments;
};

void NSWorkspaceOpenURLs(std::vector<std::string> urls, std::filesystem::path applicationURL,
                         NSWorkspaceOpenConfiguration configuration,
                         std::function<void(std::optional<std::string> error)> completion);

class ZQApplicationInstance {
 public:
  using URLHandler = std::function<void(std::vector<std::string> urls)>;

  // The instance socket of `bundleIdentifier` for this user; none for an identifier that is not a
  // plain name (letters, digits, ".", "-", "_").
  static std::optional<std::filesystem::path> socketPath(const std::string& bundleIdentifier);

  // Hands `urls` to the running instance; false when none answers.
  static bool handOver(const std::string& bundleIdentifier, const std::vector<std::string>& urls);

  // Claims the identifier: true when this process is now the instance (`handler` is then called with
  // each later opening's URLs, on a thread of the instance), false when another one holds it.
  bool claim(const std::string& bundleIdentifier, URLHandler handler);

  ZQApplicationInstance() = default;
  ~ZQApplicationInstance();
  ZQApplicationInstance(const ZQApplicationInstance&) = delete;
  ZQApplicationInstance& operator=(const ZQApplicationInstance&) = delete;

 private:
  void serve();

  ZQFileDescriptor lock_, listener_, wakeRead_, wakeWrite_;
  std::filesystem::path socket_;
  URLHandler handler_;
  std::thread thread_;
};
