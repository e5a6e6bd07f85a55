// SPDX-License-Identifier: MIT
// No memory for the engine: the std::bad_alloc is left to the run-time, which
// names it on standard error and ends the run abnormally.
#include <string>

#include "child.h"
#include "gtest/gtest.h"

namespace {

TEST(AllocationFailure, EndsAbnormallyNamingBadAlloc) {
  ChildOptions options;
  options.env = {std::string("LD_PRELOAD=") + CHAINSUM_FAIL_ALLOC};
  const ChildResult r = run_child({CHAINSUM_TOOL, "4", "9be3e0a3", "5", "131da070"}, options);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("std::bad_alloc"), std::string::npos) << r.err;
  EXPECT_FALSE(r.exited && (r.status == 0 || r.status == 1)) << r.describe();
}

// The same preload leaves a run that needs no engine alone: the usage text is
// printed before anything is allocated by the tool.
TEST(AllocationFailure, PreloadAloneChangesNothing) {
  ChildOptions options;
  options.env = {std::string("LD_PRELOAD=") + CHAINSUM_FAIL_ALLOC};
  const ChildResult r = run_child({CHAINSUM_TOOL, "4"}, options);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage: chainsum"), std::string::npos) << r.err;
  EXPECT_TRUE(r.exited && r.status == 1) << r.describe();
}

}  // namespace
