#pragma once
// Small helpers shared by the tool kit's tests: the shared temporary folder and the user id that
// stands for another user.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZQTestSupport.h"

using ZQTest::TemporaryFolder;

inline constexpr uid_t kNobody = 65534;
