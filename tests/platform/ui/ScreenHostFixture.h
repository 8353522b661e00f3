#pragma once
// A test fixture that owns one ScreenHost and leaves the main run loop empty
// before and after each test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/ScreenHost.h"

class ScreenHostTest : public ::testing::Test {
 protected:
  // Call from SetUp inside ASSERT_NO_FATAL_FAILURE.
  void StartHost(const ScreenHost::Options& options) {
    RunLoop::Main().DiscardAll();
    std::string error;
    host = ScreenHost::create(options, &error);
    ASSERT_TRUE(host) << error;
  }
  void TearDown() override {
    host.reset();
    RunLoop::Main().DiscardAll();
  }
  std::unique_ptr<ScreenHost> host;
};
