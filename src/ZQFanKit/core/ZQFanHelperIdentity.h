#pragma once
// The names and signing facts the fan application and its privileged helper agree on.
//
// Both processes run out of the same application bundle (the application at Contents/MacOS/<app>, the
// helper at Contents/MacOS/ZQFanControlHelper), so every location is derived from the running
// executable: its resolved path, three components up, is the bundle.
// Stateless; the members that read code block while they hash it; none throws.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct ZQFanHelperIdentity {
  // The Mach service the helper listens on and the application connects to.
  static constexpr std::string_view name = "com.quillmere.Ventora.fan-control";
  // The launch daemon plist that registers the helper, and the one earlier builds registered.
  static constexpr std::string_view plist = "com.quillmere.Ventora.control.plist";
  static constexpr std::string_view legacyPlist = "com.quillmere.Ventora.fan-control.plist";
  // The helper's file name in Contents/MacOS.
  static constexpr std::string_view executable = "ZQFanControlHelper";

  // The application bundle containing the running executable (symbolic links resolved); empty when
  // the running executable cannot be found.
  static std::filesystem::path applicationURL();
  // The same for a given executable path.
  static std::filesystem::path applicationURL(const std::filesystem::path& executable);

  // The pinned requirement of the helper executable in the bundle, which the application demands of
  // the process behind the Mach service; none when the helper is not validly signed.
  static std::optional<std::string> serverRequirement();
  static std::optional<std::string> serverRequirement(const std::filesystem::path& application);

  // Whether the running build is sealed by a trusted identity ("anchor apple generic"): ad-hoc and
  // unsigned builds may not use the control service.
  static bool supportsControlService();

  // The fingerprint of the installed build:
  // <bundle path>|<application requirement>|<helper requirement>|<SHA-256 hex of the daemon plist>.
  // None when either requirement cannot be made or the plist cannot be read. It changes whenever the
  // bundle moves, either executable is rebuilt or re-signed, or the plist changes.
  static std::optional<std::string> registrationBuild();
  static std::optional<std::string> registrationBuild(const std::filesystem::path& application);

  // The running code's own requirement, read from its seal WITHOUT checking it. Never base a trust
  // decision on it.
  static std::optional<std::string> requirement();
};
