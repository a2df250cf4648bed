// zq-launchctl: an administrator's view of the launch-daemon manager.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "ZQLaunchdControl.h"
#include "ZQProcessOutput.h"

namespace {

// Status 2 marks a wrong command line, apart from the 1 of a request that failed or approved
// nothing.
int usage() {
  std::fputs("usage: zq-launchctl approve (--bundle BUNDLE | LABEL)\n"
             "       zq-launchctl list\n",
             stderr);
  return 2;
}

// Returns an exit status: 0 with the manager's reply in `answer`, or 1 after printing why, with
// `answer` untouched. A missing reply and a reply holding "error" both count as failures, so main
// reads only successful answers.
int send(const ZQJson& request, ZQJson& answer) {
  const auto reply = ZQLaunchdSendRequest(request, 30);
  if (!reply) {
    std::fprintf(stderr, "zq-launchctl: %s\n", reply.error().message.c_str());
    return 1;
  }
  if (const ZQJson* error = ZQJSON::optional(*reply, "error")) {
    std::fprintf(stderr, "zq-launchctl: %s\n", error->value("message", std::string("failed")).c_str());
    return 1;
  }
  answer = *reply;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ZQIgnoreClosedOutput();
  const std::string_view command = argc > 1 ? argv[1] : "";
  ZQJson answer;
  if (command == "approve" && argc == 4 && std::string_view(argv[2]) == "--bundle") {
    std::error_code error;
    // A relative path is meant from this process's working directory, which the request does not
    // carry: ./Fan.app given in /Apps is sent as /Apps/Fan.app.
    const auto bundle = std::filesystem::weakly_canonical(argv[3], error);
    if (int status = send({{"op", "approve"}, {"bundle", bundle.string()}}, answer)) return status;
  } else if (command == "approve" && argc == 3) {
    if (int status = send({{"op", "approve"}, {"label", argv[2]}}, answer)) return status;
  } else if (command == "list" && argc == 2) {
    if (int status = send({{"op", "list"}}, answer)) return status;
    for (const auto& service : answer.value("services", ZQJson::array()))
      std::printf("%s\t%s\tpid=%d\t%s\n", service.value("label", "").c_str(), service.value("state", "").c_str(),
                  service.value("pid", 0), service.value("bundle", "").c_str());
    return 0;
  } else {
    return usage();
  }
  // Only the approve commands get here. An empty list is reported as a failure, so that a script
  // notices that nothing was approved.
  const auto approved = answer.value("approved", ZQJson::array());
  if (approved.empty()) {
    std::fputs("zq-launchctl: nothing awaits approval there\n", stderr);
    return 1;
  }
  for (const auto& label : approved) std::printf("approved %s\n", label.get<std::string>().c_str());
  return 0;
}
