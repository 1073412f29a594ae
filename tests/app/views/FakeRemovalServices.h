/*
 * Answers the uninstall tab from plain fields and notes the actions asked of it in a journal, in
 * the order they came, so that a test can compare the steps. Stopping the runtime can be held at a
 * gate or made to fail.
 */
#pragma once

#include "app/settings/SettingsRemovalServices.h"
#include "core/async/Wake.h"
#include "core/util/Error.h"

#include <QStringList>

#include <optional>

namespace tavik::test {

// Runtime, downloads, preparation and uninstaller as the uninstall tab sees them, set by the
// test; what the tab asks of them lands in `journal`.
class FakeRemovalServices final : public SettingsRemovalServices {
public:
    class Failure : public Error {
    public:
        explicit Failure(QString description) : Error(std::move(description)) {}
    };

    int downloadedModelCount() const override { return models; }
    bool isModelDownloading() const override { return downloading; }
    bool hasActiveInstall() const override { return false; }
    bool isPreparationBusy() const override { return false; }

    QCoro::Task<void> stopRuntimeAndWait(int timeoutSeconds) override
    {
        // Noted before the gate and the failure, so a stop that is held or fails is in the journal
        // too.
        journal.append(QStringLiteral("stop %1").arg(timeoutSeconds));
        if (stopGate)
            co_await stopGate->woken();
        if (stopFailure)
            throw Failure(*stopFailure);
    }
    void removeAllDownloadedModels() override
    {
        journal.append(QStringLiteral("remove"));
        models = 0;
        // Tells the tab that the count is now 0, as set() does for its values.
        Q_EMIT changed();
    }
    void resetIdlePreparation() override { journal.append(QStringLiteral("reset preparation")); }
    void refreshInstalledState() override { journal.append(QStringLiteral("refresh")); }
    QCoro::Task<void> uninstallApplication() override
    {
        journal.append(QStringLiteral("uninstall"));
        co_return;
    }

    void set(int count, bool isDownloading)
    {
        models = count;
        downloading = isDownloading;
        Q_EMIT changed();
    }

    // Writing to these two directly emits nothing; set() changes them and announces it.
    int models = 0;
    bool downloading = false;
    std::optional<QString> stopFailure;
    // Not owned: it has to outlive a stop that waits on it. Null means no wait.
    Wake *stopGate = nullptr;
    QStringList journal;
};

} // namespace tavik::test
