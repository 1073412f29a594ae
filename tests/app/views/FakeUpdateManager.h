#pragma once

#include "app/update/ApplicationUpdateManager.h"

#include <QStringList>

namespace tavik::test {

// An update manager whose state the test sets, publishing every member the update tab reads;
// it records the checks and installations asked of it.
class FakeUpdateManager final : public ApplicationUpdateManager {
    Q_OBJECT
    Q_PROPERTY(QString currentVersion MEMBER currentVersion CONSTANT)
    Q_PROPERTY(bool hasAvailableUpdate READ hasAvailableUpdate NOTIFY stateChanged)
    Q_PROPERTY(tavik::ApplicationUpdateManifest availableUpdate READ availableUpdateValue NOTIFY stateChanged)
    Q_PROPERTY(bool isChecking MEMBER isChecking NOTIFY stateChanged)
    Q_PROPERTY(double downloadProgress MEMBER downloadProgress NOTIFY stateChanged)
    Q_PROPERTY(qint64 downloadedBytes MEMBER downloadedBytes NOTIFY stateChanged)
    Q_PROPERTY(qint64 downloadTotalBytes MEMBER downloadTotalBytes NOTIFY stateChanged)

public:
    FakeUpdateManager(QString preferencesPath) : ApplicationUpdateManager(std::move(preferencesPath)) {}

    bool hasAvailableUpdate() const { return availableUpdate().has_value(); }
    ApplicationUpdateManifest availableUpdateValue() const { return availableUpdate().value_or(ApplicationUpdateManifest{}); }

    void offer(std::optional<ApplicationUpdateManifest> update)
    {
        setAvailableUpdate(std::move(update));
        Q_EMIT stateChanged();
    }
    void setChecking(bool checking)
    {
        isChecking = checking;
        Q_EMIT stateChanged();
    }
    // The manager clears the offer while it installs.
    void download(double progress, qint64 downloaded, qint64 total)
    {
        setAvailableUpdate(std::nullopt);
        downloadProgress = progress;
        downloadedBytes = downloaded;
        downloadTotalBytes = total;
        setDownloading(true);
        Q_EMIT stateChanged();
    }
    void finishDownload() { setDownloading(false); }
    void status(const QString &text) { setStatusText(text); }

    QCoro::Task<void> check(Trigger trigger) override
    {
        checks.append(trigger);
        co_return;
    }
    void requestInstall(const ApplicationUpdateManifest &manifest, const QString &source) override
    {
        installs.append(manifest.identity() + u'@' + source);
    }

    QString currentVersion = QStringLiteral("1.3.2");
    bool isChecking = false;
    double downloadProgress = 0;
    qint64 downloadedBytes = 0;
    qint64 downloadTotalBytes = 0;
    QList<Trigger> checks;
    QStringList installs;

Q_SIGNALS:
    void stateChanged();
};

} // namespace tavik::test
