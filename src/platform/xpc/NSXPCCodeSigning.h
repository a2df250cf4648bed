#pragma once
// How the XPC stand-in decides who is on the other end of a connection.
//
// The listening side checks the client's running code by process id: the start time read when the
// connection is accepted guards against the id being reused by another process. The calling side
// cannot read the code of a root process, so the server announces the code-directory hash of its own
// build when a connection opens; the client trusts the announcement only from a root peer whose
// socket lives in the root-owned service directory, and checks the hash against its requirement.
//
// Requirements are texts of the code-signing layer (cdhash H"<hex>", anchor apple generic, ... or ...).
// `platform()` uses the real code-signing layer; tests pass a double. Implementations are safe on
// any thread.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class NSXPCCodeSigning {
 public:
  virtual ~NSXPCCodeSigning() = default;

  // A number that changes when `pid` names another process (its start time); none when it does not run.
  virtual std::optional<std::uint64_t> processStartTime(pid_t pid) const = 0;
  // Whether process `pid`, started at `startTime`, runs validly signed code satisfying `requirement`.
  virtual bool processSatisfies(pid_t pid, std::uint64_t startTime, const std::string& requirement) const = 0;
  // The code-directory hash of this process's own validly signed code, lowercase hex; none otherwise.
  virtual std::optional<std::string> ownCodeDirectoryHash() const = 0;
  // Whether the build with code-directory hash `cdhash` satisfies `requirement`.
  virtual bool codeDirectoryHashSatisfies(const std::string& cdhash, const std::string& requirement) const = 0;

  static std::shared_ptr<const NSXPCCodeSigning> platform();
};
