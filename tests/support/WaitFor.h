#pragma once

#include <QTest>

#include <utility>

namespace tavik::test {

// What a test waits for comes in its own time on a loaded machine; the bound only ends a test that
// hangs, so it is far above any wait seen.
inline constexpr int waitLimitMs = 60000;

template<typename Condition>
bool waitFor(Condition condition)
{
    return QTest::qWaitFor(std::move(condition), waitLimitMs);
}

template<typename Window>
bool waitForExposed(Window *window)
{
    return QTest::qWaitForWindowExposed(window, waitLimitMs);
}

template<typename Window>
bool waitForActive(Window *window)
{
    return QTest::qWaitForWindowActive(window, waitLimitMs);
}

} // namespace tavik::test
