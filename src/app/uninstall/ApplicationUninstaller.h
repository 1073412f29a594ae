#pragma once

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>

namespace tavik {

class BackendSettings;

// The complete uninstall the user confirms in the settings window: stops the local runtime, clears
// the stored settings and API key, deletes tavik's data folders for good, moves the installation
// folder to the trash and ends the application. Every step succeeds or stops the whole operation;
// nothing done is rolled back, and a second run skips what is already gone. Main thread only; one
// instance per confirmed uninstall.
class ApplicationUninstaller {
public:
    // Stops the runtime and waits for its exit within the limit; throws the runtime's stop
    // time-out.
    using StopRuntime = std::function<QCoro::Task<void>(std::chrono::seconds limit)>;

    struct Seams {
        StopRuntime stopRuntime;
        // Asks the application to quit.
        std::function<void()> terminate;
        QString executablePath;
        QProcessEnvironment environment;
    };

    static constexpr QLatin1StringView applicationIdentifier{"com.tavik.app"};
    static constexpr std::chrono::seconds runtimeStopLimit{8};

    explicit ApplicationUninstaller(Seams seams);

    // Throws ApplicationUninstallError, the runtime's stop time-out or the key store's error. The
    // four data folders are checked before the runtime is stopped or the key deleted; after a
    // failure that follows the clearing of the settings, their store is opened again.
    QCoro::Task<void> uninstall(BackendSettings &settings);

    // What the confirmation says beside its own text when the installation folder cannot go to
    // the trash (a system-wide installation, in a folder the user cannot write), empty otherwise.
    static QString installationNote(const QString &executablePath,
                                    const std::function<bool(const QString &folder)> &isWritable);

private:
    Seams m_seams;
};

} // namespace tavik
