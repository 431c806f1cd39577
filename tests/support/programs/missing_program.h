// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// Ends a test that needs a program this machine lacks: skipped, so that a
// developer without it can still run the rest; but failed where
// KELOMAR_REQUIRE_PROGRAMS is set, as the full test run sets it after
// installing every program, so that a test never passes there by not running.
// Use in a test body or SetUp, as GTEST_SKIP.
#define KELOMAR_MISSING_PROGRAM(why)                            \
    if (std::getenv("KELOMAR_REQUIRE_PROGRAMS") != nullptr) {   \
        GTEST_FAIL() << (why) << " (KELOMAR_REQUIRE_PROGRAMS)"; \
    } else                                                      \
        GTEST_SKIP() << (why)
