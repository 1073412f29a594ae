/*
 * Checks which local runtime the manager picks when it is constructed, and what state it reports
 * when a candidate is damaged. Each case lays out files in a temporary folder, sets the override
 * variable, builds a manager and reads its state straight away. An allowed override comes first,
 * then the version named by the marker file in the backend folder, then the copy in the
 * installation. A broken candidate gives a failed state and does not fall through to the next
 * place. A second test sets states directly to check which ones count as an active install.
 */
#include "app/runtime/LocalMLXRuntimeManager.h"

#include "RuntimeTestSupport.h"
#include "ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::ScopedEnv;
using tavik::test::writeFile;

namespace {

// A runtime folder: an executable and its version file.
void writeRuntime(const QString &root, const QByteArray &version, bool executable = true)
{
    // With `executable` false the file is still written but cannot be run, which separates a
    // broken runtime from an absent one.
    writeFile(root + u"/tavik-local-mlx"_s, "#!/bin/sh\n", executable);
    // A null version leaves the file out, while an empty but non-null one would write an empty
    // file.
    if (!version.isNull())
        writeFile(root + u"/version.txt"_s, version);
}

} // namespace

TEST(LocalMLXRuntimeDiscovery, Cases)
{
    using Kind = LocalMLXRuntimeState::Kind;
    // One layout with its expected result. The setup gets the three candidate folders as paths and
    // creates what the case needs, so folders it does not touch stay absent.
    struct Case {
        const char *name;
        std::function<void(const QString &backend, const QString &bundled, const QString &other)> setup;
        QByteArray override; // TAVIK_LOCAL_MLX_EXECUTABLE, relative to `other`; null: unset
        bool overridesAllowed;
        bool bundledKnown;
        LocalMLXRuntimeState expected;
        QString executableUnder; // "backend", "bundled", "other" when discovered
    };
    const QString invalidMarker = u"已记录的本地 MLX 运行组件版本无效，请重新下载"_s;
    const QString incomplete = u"已记录的本地 MLX 运行组件不完整，请重新下载"_s;
    // The version is written with a newline at its end and expected without it, so the bundled
    // version file is trimmed too.
    const auto bundledRuntime = [](const QString &, const QString &bundled, const QString &) {
        writeRuntime(bundled, "0.1.0-embedded-1\n");
    };
    // Builds a setup function for one marker text, captured by value because the function runs
    // after this call has returned. It also writes a working bundled runtime, so the failed states
    // expected below prove that a bad marker does not fall back to it.
    const auto marker = [](const QByteArray &value) {
        return [value](const QString &backend, const QString &bundled, const QString &) {
            writeFile(backend + u"/runtimes/current-version.txt"_s, value);
            writeRuntime(bundled, "0.1.0-embedded-1");
        };
    };
    const std::vector<Case> cases{
        {"nothing anywhere", [](auto, auto, auto) {}, {}, true, true, LocalMLXRuntimeState::notInstalled(), {}},
        {"the copy inside the installation",
         bundledRuntime,
         {},
         true,
         true,
         LocalMLXRuntimeState::installed(u"0.1.0-embedded-1"_s),
         u"bundled"_s},
        {"installation folder unknown",
         [](auto, auto, auto) {},
         {},
         true,
         false,
         LocalMLXRuntimeState::failed(u"无法定位 App 资源目录"_s),
         {}},
        {"installed version, trimmed on both sides",
         [](const QString &backend, const QString &bundled, const QString &) {
             // The trimmed marker "1.2.0" selects the folder runtimes/1.2.0, and the version file
             // there matches once its spaces are gone. The valid bundled 0.1.0 loses to it.
             writeFile(backend + u"/runtimes/current-version.txt"_s, "1.2.0\n");
             writeRuntime(backend + u"/runtimes/1.2.0"_s, "  1.2.0  ");
             writeRuntime(bundled, "0.1.0");
         },
         {},
         true,
         true,
         LocalMLXRuntimeState::installed(u"1.2.0"_s),
         u"backend"_s},
        {"marker with a slash", marker("1.2/0"), {}, true, true, LocalMLXRuntimeState::failed(invalidMarker), {}},
        {"empty marker", marker("\n"), {}, true, true, LocalMLXRuntimeState::failed(invalidMarker), {}},
        {"marker ..", marker(".."), {}, true, true, LocalMLXRuntimeState::failed(invalidMarker), {}},
        {"marker of a staging folder",
         marker(".staging-x"),
         {},
         true,
         true,
         LocalMLXRuntimeState::failed(invalidMarker),
         {}},
        {"unreadable marker",
         [](const QString &backend, const QString &, const QString &) {
             // A folder at the marker's path exists but cannot be read as a file, which gives the
             // read error and not the "no marker" result.
             QDir().mkpath(backend + u"/runtimes/current-version.txt"_s);
         },
         {},
         true,
         true,
         LocalMLXRuntimeState::failed(u"无法读取已安装的本地 MLX 运行组件版本，请重新下载"_s),
         {}},
        {"marker without its folder", marker("1.2.0"), {}, true, true, LocalMLXRuntimeState::failed(incomplete), {}},
        {"installed without version file",
         [](const QString &backend, const QString &, const QString &) {
             writeFile(backend + u"/runtimes/current-version.txt"_s, "1.2.0");
             // The null version means no version.txt, so the executable is there but its version
             // cannot be confirmed.
             writeRuntime(backend + u"/runtimes/1.2.0"_s, QByteArray());
         },
         {},
         true,
         true,
         LocalMLXRuntimeState::failed(u"本地 MLX 运行组件缺少版本信息"_s),
         {}},
        {"installed with another version inside",
         [](const QString &backend, const QString &, const QString &) {
             // The marker says 1.2.0 and the runtime inside says 1.3.0. The two have to agree, or
             // the runtime is refused although it could be run.
             writeFile(backend + u"/runtimes/current-version.txt"_s, "1.2.0");
             writeRuntime(backend + u"/runtimes/1.2.0"_s, "1.3.0");
         },
         {},
         true,
         true,
         LocalMLXRuntimeState::failed(u"本地 MLX 运行组件版本不匹配，请重新下载"_s),
         {}},
        {"override before everything",
         [](const QString &backend, const QString &bundled, const QString &other) {
             // This marker alone would give the invalid-version failure, so the installed result
             // shows that the override is looked at first. "dev build" also shows that an
             // override's version need not look like a number.
             writeFile(backend + u"/runtimes/current-version.txt"_s, "..");
             writeRuntime(bundled, "0.1.0");
             writeRuntime(other + u"/dev"_s, "dev build");
         },
         "dev/tavik-local-mlx", true, true, LocalMLXRuntimeState::installed(u"dev build"_s), u"other"_s},
        {"override not executable",
         [](const QString &, const QString &, const QString &other) { writeRuntime(other + u"/dev"_s, "1", false); },
         "dev/tavik-local-mlx",
         true,
         true,
         LocalMLXRuntimeState::failed(incomplete),
         {}},
        {"empty override is no override", bundledRuntime, "", true, true,
         LocalMLXRuntimeState::installed(u"0.1.0-embedded-1"_s), u"bundled"_s},
        {"override in a build without overrides",
         [](const QString &, const QString &bundled, const QString &other) {
             // The override points at a complete runtime, yet the result is the bundled 0.1.0,
             // because the option below turns overrides off.
             writeRuntime(bundled, "0.1.0");
             writeRuntime(other + u"/dev"_s, "dev build");
         },
         "dev/tavik-local-mlx", false, true, LocalMLXRuntimeState::installed(u"0.1.0"_s), u"bundled"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString backend = dir.path() + u"/local-backend"_s;
        const QString bundled = dir.path() + u"/install/libexec/local-mlx"_s;
        const QString other = dir.path() + u"/other"_s;
        c.setup(backend, bundled, other);
        // Filled in both branches before the manager is built, so a value from the surrounding
        // environment does not decide a case. "dev/tavik-local-mlx" becomes an absolute path below
        // `other`.
        std::optional<ScopedEnv> override;
        if (!c.override.isNull())
            override.emplace("TAVIK_LOCAL_MLX_EXECUTABLE",
                             c.override.isEmpty() ? QByteArray() : (other + u'/').toUtf8() + c.override);
        else
            override.emplace("TAVIK_LOCAL_MLX_EXECUTABLE", QByteArray());
        LocalMLXRuntimeManager::Options options;
        // An unknown installation folder is passed as a null string and gives a failure. A known
        // path with nothing in it gives "not installed" instead.
        options.places = {backend, dir.path() + u"/logs/local-mlx.log"_s, c.bundledKnown ? bundled : QString()};
        options.allowExecutableOverride = c.overridesAllowed;
        LocalMLXRuntimeManager manager(options, Clock::system());
        EXPECT_EQ(manager.state(), c.expected) << manager.state().message.toStdString();
        // Root, executable and version are filled together, and just for an installed state. After
        // a version mismatch all three stay empty, even though an executable exists on disk.
        const bool discovered = c.expected.kind == Kind::installed;
        EXPECT_EQ(manager.runtimeRoot().has_value(), discovered);
        EXPECT_EQ(manager.executablePath().has_value(), discovered);
        EXPECT_EQ(manager.runtimeVersion().has_value(), discovered);
        if (discovered) {
            const QString under = c.executableUnder == u"backend"_s ? backend
                : c.executableUnder == u"bundled"_s                 ? bundled
                                                                    : other;
            // Compares the beginning of the path, which is enough to tell which of the three
            // places won.
            EXPECT_TRUE(manager.executablePath()->startsWith(under)) << manager.executablePath()->toStdString();
            EXPECT_EQ(*manager.runtimeVersion(), c.expected.version);
        }
        // Finding a runtime, or failing to, does not count as an install in progress.
        EXPECT_FALSE(manager.hasActiveInstall());
    }
}

// States are set directly, so no download or process is needed. Starting is not an active install,
// although it is a passing state like downloading and installing.
TEST(LocalMLXRuntimeDiscovery, ActiveInstallOnlyWhileDownloadingOrInstalling)
{
    QTemporaryDir dir;
    LocalMLXRuntimeManager::Options options;
    options.places = {dir.path(), dir.path() + u"/log"_s, dir.path() + u"/none"_s};
    LocalMLXRuntimeManager manager(options, Clock::system());
    const std::pair<LocalMLXRuntimeState, bool> states[] = {
        {LocalMLXRuntimeState::installed(u"1"_s), false},     {LocalMLXRuntimeState::starting(u"1"_s), false},
        {LocalMLXRuntimeState::ready(u"1"_s, u"u"_s), false}, {LocalMLXRuntimeState::stopped(u"1"_s), false},
        {LocalMLXRuntimeState::failed(u"x"_s), false},        {LocalMLXRuntimeState::notInstalled(), false},
        {LocalMLXRuntimeState::downloading(), true},          {LocalMLXRuntimeState::installing(), true}};
    for (const auto &[state, active] : states) {
        manager.setState(state);
        EXPECT_EQ(manager.hasActiveInstall(), active);
    }
    // The version is rearranged, not just prefixed: "0.1.0" and the final "1" are taken from
    // either side of "-embedded-" and joined again behind "local-mlx-embedded-".
    EXPECT_EQ(LocalMLXRuntimeManager::deploymentRevision(u"0.1.0-embedded-1"_s), u"local-mlx-embedded-0.1.0-1"_s);
}
