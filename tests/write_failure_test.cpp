// SPDX-License-Identifier: MIT
// A result line that the C library fails to write without saying why (errno
// left 0) is still an error: a diagnostic without a reason, and status 1.
#include <string>

#include "child.h"
#include "gtest/gtest.h"

namespace {

TEST(WriteFailure, WithoutReason) {
  ChildOptions options;
  options.env = {std::string("LD_PRELOAD=") + CHAINSUM_FAIL_PRINTF};
  const ChildResult r = run_child({CHAINSUM_TOOL, "4", "9be3e0a3", "5", "131da070"}, options);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "chainsum: write error\n");
  EXPECT_TRUE(r.exited && r.status == 1) << r.describe();
}

}  // namespace
