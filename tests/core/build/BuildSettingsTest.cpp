#include "core/build/BuildSettings.h"

#include "LogCapture.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

using namespace tavik;

#ifdef TAVIK_DEVELOPER_OVERRIDES
// Some settings are read on every state change; a warning for each read flooded the log.
TEST(BuildSettings, OverrideAppliesOnEveryReadButIsWarnedOnce)
{
    const test::ScopedEnv host("TAVIK_DEV_UPDATE_HOST", "127.0.0.1:4443");
    const test::LogCapture log;
    for (int read = 0; read < 3; ++read)
        EXPECT_EQ(BuildSettings::compiledIn().updateHost, QStringLiteral("127.0.0.1:4443"));
    EXPECT_EQ(log.lines().filter(QStringLiteral("variable=TAVIK_DEV_UPDATE_HOST")).size(), 1);
}
#endif
