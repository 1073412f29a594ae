#pragma once

#include <QString>

#include <gtest/gtest.h>

namespace tavik::test {

// Set by the Wayland test main when the test command's compositor is missing: why, for every test.
QString waylandUnavailable();

// Skips the current test when there is no compositor to run on.
#define TAVIK_REQUIRE_WAYLAND()                                                                                        \
    do {                                                                                                               \
        if (!::tavik::test::waylandUnavailable().isEmpty())                                                            \
            GTEST_SKIP() << qPrintable(::tavik::test::waylandUnavailable());                                           \
    } while (false)

} // namespace tavik::test
