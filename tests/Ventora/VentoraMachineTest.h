#pragma once
// A test on a whole machine of this build's shipped application: it skips where such a machine cannot
// run here, and otherwise starts with a fresh one in `machine`. Header-only: the paths come from the
// test target's compile definitions (zq_use_ventora_machine).

#include <gtest/gtest.h>

#include <exception>
#include <memory>

#include "VentoraMachine.h"

namespace ZQTest {

class VentoraMachineTest : public ::testing::Test {
 protected:
  inline static const VentoraMachine::Paths paths{ZQ_VENTORA_APP, ZQ_VENTORA_TEST_HOST, ZQ_VSMCD,    ZQ_VSMCCTL,
                                                  ZQ_LAUNCHD,     ZQ_CODESIGN,          ZQ_DEVELOPMENT_IDENTITY};

  // A fixture that needs more of the machine before its tests calls this first and returns when it
  // left no `machine` (skipped or failed).
  void SetUp() override {
    if (const auto reason = VentoraMachine::unsupportedReason(paths)) GTEST_SKIP() << *reason;
    try {
      machine = std::make_unique<VentoraMachine>(paths);
      prepare();
    } catch (const std::exception& error) {
      machine.reset();
      FAIL() << error.what();
    }
  }

  // What a fixture sets up on the new machine before its tests; may throw, which fails the test.
  virtual void prepare() {}

  std::unique_ptr<VentoraMachine> machine;
};

}  // namespace ZQTest
