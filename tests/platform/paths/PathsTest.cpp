/*
 * Checks which directories Paths builds from the XDG variables. Each ScopedEnv is a named object,
 * so that its setting lasts until the end of the test; an unnamed one would be gone before the
 * first comparison.
 */
#include "platform/paths/Paths.h"

#include "ScopedEnv.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::ScopedEnv;

TEST(Paths, FollowTheXdgVariables)
{
    const ScopedEnv config("XDG_CONFIG_HOME", "/tmp/x/config");
    // The slash at the end must not appear doubled in the result.
    const ScopedEnv data("XDG_DATA_HOME", "/tmp/x/data/");
    const ScopedEnv state("XDG_STATE_HOME", "/tmp/x/state");
    const ScopedEnv cache("XDG_CACHE_HOME", "/tmp/x/cache");
    EXPECT_EQ(Paths::configDir(), u"/tmp/x/config/tavik"_s);
    EXPECT_EQ(Paths::dataDir(), u"/tmp/x/data/tavik"_s);
    EXPECT_EQ(Paths::stateDir(), u"/tmp/x/state/tavik"_s);
    EXPECT_EQ(Paths::cacheDir(), u"/tmp/x/cache/tavik"_s);
    EXPECT_EQ(Paths::logsDir(), u"/tmp/x/state/tavik/logs"_s);
}

TEST(Paths, EmptyOrRelativeValuesFallBackToHome)
{
    const ScopedEnv data("XDG_DATA_HOME", "");
    // A relative value is ignored as a whole, not resolved against the working directory.
    const ScopedEnv state("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(Paths::dataDir(), QDir::homePath() + u"/.local/share/tavik"_s);
    EXPECT_EQ(Paths::stateDir(), QDir::homePath() + u"/.local/state/tavik"_s);
}

TEST(Paths, LocalRuntimePlaces)
{
    const ScopedEnv data("XDG_DATA_HOME", "/tmp/x/data");
    const ScopedEnv state("XDG_STATE_HOME", "/tmp/x/state");
    const ScopedEnv cache("XDG_CACHE_HOME", "/tmp/x/cache");
    EXPECT_EQ(Paths::localBackendDir(), u"/tmp/x/data/tavik/local-backend"_s);
    EXPECT_EQ(Paths::runtimesDir(), u"/tmp/x/data/tavik/local-backend/runtimes"_s);
    EXPECT_EQ(Paths::localBackendDataDir(), u"/tmp/x/data/tavik/local-backend/data"_s);
    // The log goes under the state directory and downloads under the cache, while the backend and
    // the models stay with the data.
    EXPECT_EQ(Paths::localRuntimeLogFile(), u"/tmp/x/state/tavik/logs/local-mlx.log"_s);
    EXPECT_EQ(Paths::modelsDir(), u"/tmp/x/data/tavik/models"_s);
    EXPECT_EQ(Paths::downloadsDir(), u"/tmp/x/cache/tavik/downloads"_s);
    // Only the end is compared, because none of the variables set here decides the part before it.
    EXPECT_TRUE(Paths::bundledRuntimeDir().endsWith(u"/libexec/local-mlx"_s));
}
