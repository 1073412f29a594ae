#pragma once

#include "app/update/ApplicationUpdateManager.h"

#include <QStringList>

namespace tavik::test {

// An update manager of version 1.3.2, build 12, whose state the test sets through the manager's own setters;
// it records the checks and installations asked of it.
class FakeUpdateManager final : public ApplicationUpdateManager {
public:
    explicit FakeUpdateManager(QString preferencesPath)
        : ApplicationUpdateManager(std::move(preferencesPath), version())
    {
    }

    using ApplicationUpdateManager::setChecking;

    void offer(std::optional<ApplicationUpdateManifest> update) { setAvailableUpdate(std::move(update)); }
    // The manager clears the offer while it installs.
    void download(double progress, qint64 downloaded, qint64 total)
    {
        setAvailableUpdate(std::nullopt);
        setDownloadProgress(progress, downloaded, total);
        setDownloading(true);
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

    QList<Trigger> checks;
    QStringList installs;

private:
    static ApplicationUpdateSettings version()
    {
        ApplicationUpdateSettings settings;
        settings.currentVersion = QStringLiteral("1.3.2");
        settings.currentBuild = QStringLiteral("12");
        return settings;
    }
};

} // namespace tavik::test
