#pragma once

#include "app/runtime/LocalMLXPreparationCoordinator.h"

#include <QMap>
#include <QString>

namespace tavik::test {

// A runtime installed and already up, with every model on disk: a preparation goes straight to
// switching the connection over.
class RunningRuntimeSteps : public LocalMLXPreparationSteps {
public:
    bool isRuntimeInstalled() const override { return true; }
    bool isRuntimeReady() const override { return true; }
    QCoro::Task<void> installRuntime(CancelToken) override { co_return; }
    QCoro::Task<void> startRuntime(QMap<QString, QString>, CancelToken) override { co_return; }
    void stopRuntime() override {}
    TavikModelDownloadState modelState(const QString &) const override
    {
        return {TavikModelDownloadState::Kind::downloaded, {}};
    }
    QCoro::Task<void> downloadModel(TavikModelOption, CancelToken) override { co_return; }
    QString modelFolder(const QString &id) const override { return QStringLiteral("/models/") + id; }
};

} // namespace tavik::test
