/*
 * Sets up and tears down the controller of the local runtime and finds out which runtime, if any,
 * can be launched. Construction runs discoverRuntime, which picks one candidate folder, checks its
 * executable and version, and then publishes root, executable and version together with the
 * installed state. The installation runs the same discovery again after switching a new runtime in
 * or after being cancelled. State changes here go through setState, whose signal also covers
 * hasActiveInstall, as that is derived from the state.
 */
#include "app/runtime/LocalMLXRuntimeManager.h"

#include "core/util/LogCategories.h"
#include "platform/files/FileSystem.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Runtime versions name folders, so they must stay plain names (never "..", never hidden).
bool isValidVersion(const QString &version)
{
    // The first character must be a letter or digit and no slash is allowed: "1.2-embedded-40"
    // passes, while "", "..", ".x" and "a/b" fail.
    static const QRegularExpression pattern(u"^[A-Za-z0-9][A-Za-z0-9._-]*$"_s);
    return pattern.match(version).hasMatch();
}

bool isExecutableFile(const QString &path)
{
    // Both tests are needed, because a folder can carry the execute permission as well.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// nullopt means the file could not be opened; an empty or blank file gives an empty string, which
// callers must check themselves. Trimming removes the newline that the installation writes after
// the version, so "1.2\n" reads as "1.2".
std::optional<QString> readTrimmed(const QString &path, QString *error = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

LocalMLXRuntimePlaces LocalMLXRuntimePlaces::standard()
{
    // The values are matched to the fields by position, and all three are strings, so the order
    // must follow the struct.
    return {Paths::localBackendDir(), Paths::localRuntimeLogFile(), Paths::bundledRuntimeDir()};
}

LocalMLXRuntimeManager::Options LocalMLXRuntimeManager::Options::standard()
{
    Options options;
    options.places = LocalMLXRuntimePlaces::standard();
    options.build = BuildSettings::compiledIn();
#ifdef TAVIK_DEVELOPER_OVERRIDES
    // Without the macro both switches keep their default of false, and the related environment
    // variables have no effect.
    options.allowExecutableOverride = true;
    options.allowUnsignedTestSwitch = true;
#endif
    options.download.folder = Paths::downloadsDir();
    // Copied from the build settings, so `build` has to be filled in first.
    options.download.caFile = options.build.downloadCAFile;
    return options;
}

LocalMLXRuntimeManager::LocalMLXRuntimeManager(QObject *parent)
    : LocalMLXRuntimeManager(Options::standard(), Clock::system(), parent)
{
}

// The clock is held by reference and must outlive this object.
LocalMLXRuntimeManager::LocalMLXRuntimeManager(Options options, Clock &clock, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_clock(clock), m_healthNetwork(new QNetworkAccessManager(this))
{
    m_healthNetwork->setProxy(QNetworkProxy::NoProxy);
    // Nobody can be connected to the signals yet, so the creator reads the first result from
    // state().
    discoverRuntime();
    // A staging folder of an earlier run that was killed mid-install, possibly hundreds of
    // megabytes; backups wait for the next install, which may put one back.
    QThreadPool::globalInstance()->start([runtimes = m_options.places.runtimesDir()] {
        // Runs on a pool thread with its own copy of the path, so it does not depend on this
        // object still being alive.
        const QStringList removed = FileSystem::removeLeftovers(runtimes, {u".staging-*"_s}).removed;
        if (!removed.isEmpty())
            qCInfo(lcLocalMlx, "local MLX runtime leftovers removed names=%s", qUtf8Printable(removed.join(u',')));
    });
}

LocalMLXRuntimeManager::~LocalMLXRuntimeManager()
{
    // The child gets its terminate request and a moment to act on it; QProcess kills what is
    // left when it goes.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Disconnected before the wait, as the child's exit would otherwise call back into an
        // object that is being destroyed.
        m_process->disconnect(this);
        m_process->terminate();
        m_process->waitForFinished(3000);
    }
    closeLogHandle();
}

void LocalMLXRuntimeManager::setState(LocalMLXRuntimeState state)
{
    // Assigned before the signal, so a slot that reads state() sees the new value.
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

bool LocalMLXRuntimeManager::hasActiveInstall() const
{
    // Any other state ends the installation in this sense; applyTransferProgress then drops late
    // reports.
    return m_state.kind == LocalMLXRuntimeState::Kind::downloading
        || m_state.kind == LocalMLXRuntimeState::Kind::installing;
}

QString LocalMLXRuntimeManager::runtimeBaseURL() const
{
    return u"http://127.0.0.1:"_s + QString::number(m_options.port);
}

QString LocalMLXRuntimeManager::deploymentRevision(const QString &version)
{
    // Shortens the infix and adds the prefix: "1.2-embedded-40" becomes
    // "local-mlx-embedded-1.2-40". The copy is needed because replace changes the string in place.
    return u"local-mlx-embedded-"_s + QString(version).replace(u"-embedded-"_s, u"-"_s);
}

void LocalMLXRuntimeManager::failDiscovery(const QString &message)
{
    // Root, executable and version stay absent, since discoverRuntime cleared them before it could
    // fail.
    setState(LocalMLXRuntimeState::failed(message));
}

// Candidates are tried in the order developer override, installed version marker, bundled copy.
// The first that applies is final: a broken marker ends in a failure and does not fall back to the
// bundled runtime.
void LocalMLXRuntimeManager::discoverRuntime()
{
    // Cleared up front so that every early return leaves all three absent.
    m_runtimeRoot.reset();
    m_executablePath.reset();
    m_runtimeVersion.reset();

    QString root;
    QString executable;
    std::optional<QString> expectedVersion;
    const QString override = qEnvironmentVariable("TAVIK_LOCAL_MLX_EXECUTABLE");
    const QString marker = m_options.places.runtimesDir() + u"/current-version.txt"_s;
    if (m_options.allowExecutableOverride && !override.isEmpty()) {
        qCWarning(lcLocalMlx, "developer override in use variable=TAVIK_LOCAL_MLX_EXECUTABLE value=%s",
                  qUtf8Printable(override));
        // A relative override is resolved against the working directory, and version.txt is then
        // expected beside the executable.
        executable = QDir::cleanPath(QDir::current().absoluteFilePath(override));
        root = QFileInfo(executable).path();
    } else if (QFileInfo::exists(marker)) {
        QString error;
        const std::optional<QString> version = readTrimmed(marker, &error);
        if (!version) {
            failDiscovery(u"无法读取已安装的本地 MLX 运行组件版本，请重新下载"_s);
            qCCritical(lcLocalMlx, "local MLX installed version marker read failed path=%s error=%s",
                       qUtf8Printable(marker), qUtf8Printable(error));
            return;
        }
        // Must come before the version is joined into a path below.
        if (!isValidVersion(*version)) {
            failDiscovery(u"已记录的本地 MLX 运行组件版本无效，请重新下载"_s);
            qCCritical(lcLocalMlx, "local MLX installed version marker is invalid value=%s", qUtf8Printable(*version));
            return;
        }
        root = m_options.places.runtimesDir() + u'/' + *version;
        executable = root + u"/tavik-local-mlx"_s;
        // Set in this branch alone; an override or bundled runtime is accepted with whatever
        // version its own file states.
        expectedVersion = version;
    } else {
        // With an empty folder the path below would become "/tavik-local-mlx", at the root of the
        // file system.
        if (m_options.places.bundledRuntimeDir.isEmpty()) {
            failDiscovery(u"无法定位 App 资源目录"_s);
            qCCritical(lcLocalMlx, "local MLX discovery failed because the installation folder is unknown");
            return;
        }
        root = m_options.places.bundledRuntimeDir;
        executable = root + u"/tavik-local-mlx"_s;
        // A missing bundled executable is the ordinary "not installed" case, not a failure, so it
        // is handled before the common check.
        if (!isExecutableFile(executable)) {
            setState(LocalMLXRuntimeState::notInstalled());
            qCInfo(lcLocalMlx, "local MLX runtime is not installed");
            return;
        }
    }

    if (!isExecutableFile(executable)) {
        failDiscovery(u"已记录的本地 MLX 运行组件不完整，请重新下载"_s);
        qCCritical(lcLocalMlx, "local MLX executable missing path=%s", qUtf8Printable(executable));
        return;
    }
    const QString versionFile = root + u"/version.txt"_s;
    const std::optional<QString> version = readTrimmed(versionFile);
    // An unreadable file and a blank one are treated alike.
    if (!version || version->isEmpty()) {
        failDiscovery(u"本地 MLX 运行组件缺少版本信息"_s);
        qCCritical(lcLocalMlx, "local MLX version missing path=%s", qUtf8Printable(versionFile));
        return;
    }
    // If the marker says "1.2" but the folder's version.txt says "1.1", the runtime is refused.
    if (expectedVersion && *expectedVersion != *version) {
        failDiscovery(u"本地 MLX 运行组件版本不匹配，请重新下载"_s);
        qCCritical(lcLocalMlx, "local MLX discovered version mismatch expected=%s actual=%s",
                   qUtf8Printable(*expectedVersion), qUtf8Printable(*version));
        return;
    }
    // All three are set before setState, because slots run from its signal may read them at once.
    m_runtimeRoot = root;
    m_executablePath = executable;
    m_runtimeVersion = version;
    setState(LocalMLXRuntimeState::installed(*version));
    qCInfo(lcLocalMlx, "local MLX discovered version=%s executable=%s", qUtf8Printable(*version),
           qUtf8Printable(executable));
}

} // namespace tavik
