#pragma once

#include "core/session/BackendState.h"
#include "core/util/Error.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavik {

// Where the connection tab says the backend runs: the local runtime or a remote service.
enum class BackendLocation { local, remote };

namespace BackendLocations {
QString rawValue(BackendLocation location);
std::optional<BackendLocation> fromRawValue(const QString &rawValue);
} // namespace BackendLocations

// Why a confirmed removal of the uninstall tab did not start.
class SettingsRemovalError : public Error {
public:
    enum class Case { activeMeeting, activeDownload };
    static SettingsRemovalError activeMeeting();
    static SettingsRemovalError activeDownload();
    Case kind() const { return m_case; }

private:
    SettingsRemovalError(Case kind, QString description) : Error(std::move(description)), m_case(kind) {}
    Case m_case;
};

// The settings window's rules, free of views: what the connection tab infers from an address,
// what its status row shows, and the texts of the caption and update tabs.
namespace SettingsPolicy {

// The local runtime's own port; a loopback backend on any other port counts as remote.
inline constexpr int localRuntimePort = 18080;

// Empty or blank text is local; otherwise local only for a loopback host on the runtime's port.
BackendLocation backendLocation(const QString &serverURLText);
// Plain http to a host that is not a loopback literal: the key, audio and captions go unencrypted.
bool isRemotePlaintext(const QString &serverURLText);

// The status row. indicator: "spinner", "red", "green" or "orange"; label and symbol are empty
// for the spinner. The views read it as the value type `connectionStatus`.
struct ConnectionStatus {
    Q_GADGET
    Q_PROPERTY(QString indicator MEMBER indicator)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString symbol MEMBER symbol)

public:
    QString indicator;
    QString label;
    QString symbol;
    bool operator==(const ConnectionStatus &) const = default;
};
ConnectionStatus connectionStatus(const BackendState &state);

// The stored choice when it names one of `localOptions`, else the first of them.
QString normalizedLocalSelection(const QString &stored, const QStringList &localOptions);

// The caption background's opacity (0…1) as a percentage with one decimal: 0.3 is "30.0%".
QString backgroundOpacityText(double opacity);
// A download's fraction as a whole percentage, never rounded up: 0.999 is "99%".
QString downloadPercentText(double progress);
// A version with its build, the running one as an offered one: "1.4.0（构建 57）"
QString versionText(const QString &version, const QString &build);
// "12.3 MB / 45.6 MB"
QString byteCountText(qint64 downloaded, qint64 total);

// A folder as the user reads it: one under `home` as "~/…".
QString folderText(const QString &folder, const QString &home);
// Where the uninstall tab says the local runtime lies: in tavik's data folder.
QString runtimeLocationText(const QString &dataFolder, const QString &home);
// The folders the complete uninstall deletes, as the uninstall tab lists them.
QString removedFoldersText(const QStringList &folders, const QString &home);

// What the uninstall tab's two destructive actions wait for.
struct RemovalConditions {
    bool canEditConnectionSettings = false;
    bool isModelDownloading = false;
    bool hasActiveInstall = false;
    bool isPreparationBusy = false;
    bool isLocalStopInProgress = false;
    bool isRemovalInProgress = false;
};
bool destructiveActionsEnabled(const RemovalConditions &conditions);
// The uninstall tab's warning, or empty.
QString removalWarning(const RemovalConditions &conditions);
// Checked again when a confirmed removal starts: something may have begun since the button.
std::optional<SettingsRemovalError> removalRefusal(const RemovalConditions &conditions);

} // namespace SettingsPolicy

} // namespace tavik
