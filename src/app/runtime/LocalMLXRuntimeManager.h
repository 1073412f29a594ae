#pragma once

#include "app/runtime/LocalMLXRuntimeState.h"
#include "app/runtime/ModelCatalog.h"
#include "core/async/CancelToken.h"
#include "core/build/BuildSettings.h"
#include "core/download/ModelFileDownloader.h"
#include "core/util/Clock.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QProcess;

namespace tavik {

// Where the runtime lives; the real places come from Paths, tests give their own.
struct LocalMLXRuntimePlaces {
    QString localBackendDir; // the runtime's working folder; holds runtimes/ and data/
    QString logFile; // local-mlx.log
    QString bundledRuntimeDir; // the copy inside the installation; empty when it cannot be found

    QString runtimesDir() const { return localBackendDir + QStringLiteral("/runtimes"); }
    QString dataDir() const { return localBackendDir + QStringLiteral("/data"); }
    static LocalMLXRuntimePlaces standard();
};

// Controller of the local inference runtime, the child process that serves the backend protocol
// on the loopback address. Main thread only; one instance, owned by LocalRuntime. Its methods
// are split by concern over LocalMLXRuntimeManager*.cpp (discovery, the process, the installation).
class LocalMLXRuntimeManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::LocalMLXRuntimeState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool hasActiveInstall READ hasActiveInstall NOTIFY stateChanged)

public:
    // The origin on which a ready runtime serves the backend protocol.
    static constexpr QLatin1StringView baseURL{"http://127.0.0.1:18080"};
    static constexpr quint16 defaultPort = 18080;
    static constexpr QLatin1StringView configProfile{"local-mlx-adaptive-vad"};

    struct Options {
        LocalMLXRuntimePlaces places;
        BuildSettings build;
        quint16 port = defaultPort;
        // Honour TAVIK_LOCAL_MLX_EXECUTABLE (developer builds only).
        bool allowExecutableOverride = false;
        // Honour TAVIK_LOCAL_MLX_ALLOW_UNSIGNED_TEST_RUNTIME (developer builds only).
        bool allowUnsignedTestSwitch = false;
        // How the manifest and the package are fetched; the package lands in its folder.
        DownloadConfiguration download;
        static Options standard();
    };

    // The real places, build settings and clock; discovers the runtime before it returns.
    explicit LocalMLXRuntimeManager(QObject *parent = nullptr);
    LocalMLXRuntimeManager(Options options, Clock &clock, QObject *parent = nullptr);
    // Asks a running child to terminate.
    ~LocalMLXRuntimeManager() override;

    const LocalMLXRuntimeState &state() const { return m_state; }
    // Set by the runtime's own operations (installation, start, stop); notifies on every
    // assignment.
    void setState(LocalMLXRuntimeState state);
    const std::optional<TavikDownloadProgress> &downloadProgress() const { return m_downloadProgress; }
    bool hasActiveInstall() const;

    // The discovered runtime: all three present, or none.
    const std::optional<QString> &runtimeRoot() const { return m_runtimeRoot; }
    const std::optional<QString> &executablePath() const { return m_executablePath; }
    const std::optional<QString> &runtimeVersion() const { return m_runtimeVersion; }

    quint16 port() const { return m_options.port; }
    // "http://127.0.0.1:<port>", and its health URL.
    QString runtimeBaseURL() const;
    const QString &logPath() const { return m_options.places.logFile; }
    static QString deploymentRevision(const QString &version);

    // Launches the discovered runtime and returns once it answers its health check with the
    // expected identity (state ready). `environment` is laid over the fixed variables.
    QCoro::Task<void> start(QMap<QString, QString> environment = {}, CancelToken token = {});
    // Asks a running process to terminate; does not wait.
    void stop();
    // Stops and waits until the exit was handled; throws stopTimeout past the deadline.
    QCoro::Task<void> stopAndWaitForExit(std::chrono::milliseconds timeout, CancelToken token = {});
    // The child's process identifier while there is one.
    std::optional<qint64> processId() const;

    // Downloads, checks and puts in place the runtime the manifest names, then rediscovers it.
    // Throws LocalMLXRuntimeError, the downloader's and file errors, or CancelledError.
    QCoro::Task<void> install(CancelToken token = {});

Q_SIGNALS:
    void stateChanged();
    void downloadProgressChanged();

private:
    void discoverRuntime();
    void failDiscovery(const QString &message);
    QFile *openLogHandle();
    void writeLogHeader(const QString &version, const QString &executable);
    void closeLogHandle();
    QString logTail() const;
    QString failureMessage(qint32 status, const QString &detail) const;
    QCoro::Task<void> waitUntilHealthy(QPointer<QProcess> process, QString deploymentRevision, CancelToken token);
    QCoro::Task<void> checkHealthOnce(const QUrl &url, const QString &deploymentRevision, CancelToken token);
    void handleExit(QProcess *process, const QString &version);
    void abandon(QProcess *process);
    void setDownloadProgress(std::optional<TavikDownloadProgress> progress);
    void applyTransferProgress(quint64 generation, const ModelFileTransferProgress &progress);
    struct InstallScratch;
    QCoro::Task<void> runInstall(std::optional<QUrl> override, std::shared_ptr<InstallScratch> scratch,
                                 CancelToken token);

    Options m_options;
    Clock &m_clock;
    LocalMLXRuntimeState m_state;
    std::optional<TavikDownloadProgress> m_downloadProgress;
    QPointer<QProcess> m_process;
    std::unique_ptr<QFile> m_logHandle;
    std::optional<QString> m_runtimeRoot;
    std::optional<QString> m_executablePath;
    std::optional<QString> m_runtimeVersion;
    bool m_isStopping = false;
    quint64 m_installGeneration = 0;
    QNetworkAccessManager *m_healthNetwork = nullptr;
};

} // namespace tavik
