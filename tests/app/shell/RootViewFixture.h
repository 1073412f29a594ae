#pragma once

#include "AppModelFixture.h"
#include "ScriptedMeeting.h"

#include "app/update/ApplicationUpdateManager.h"
#include "app/window/WindowAppearanceBridge.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace tavik::test {

// Counts what the root view asks of the update manager instead of reaching an update service.
class FakeUpdateManager final : public ApplicationUpdateManager {
public:
    using ApplicationUpdateManager::ApplicationUpdateManager;

    QCoro::Task<void> check(Trigger trigger) override
    {
        checks.append(trigger);
        co_return;
    }
    void requestInstall(const ApplicationUpdateManifest &manifest, const QString &source) override
    {
        installs.append({manifest, source});
    }
    void ignoreAvailableUpdate() override
    {
        ++ignores;
        setPresentedUpdate(std::nullopt);
    }
    using ApplicationUpdateManager::setDownloading;

    QList<Trigger> checks;
    QList<std::pair<ApplicationUpdateManifest, QString>> installs;
    int ignores = 0;
};

class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppModel::setInstance(fixture.model.get());
        ApplicationUpdateManager::setInstance(&updates);
        engine.addImportPath(QStringLiteral("qrc:/"));
    }

    QQuickWindow *load()
    {
        engine.load(QUrl(QStringLiteral("qrc:/Tavik/Views/Main.qml")));
        if (engine.rootObjects().isEmpty())
            return nullptr;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QCoreApplication::processEvents();
        return window;
    }

    QString stageName(QQuickWindow *window) const
    {
        auto *loader = window->findChild<QQuickItem *>(QStringLiteral("stage"));
        auto *item = loader ? loader->property("item").value<QObject *>() : nullptr;
        return item ? item->objectName() : QString();
    }

    // The main window's stage, or the live stage of the panel it is pinned to (the live window
    // pins itself once it has its live size).
    QString shownStageName(QQuickWindow *window) const
    {
        auto *bridge = window->findChild<WindowAppearanceBridge *>();
        if (QWindow *panel = bridge ? bridge->pinnedPanel() : nullptr) {
            auto *stage = panel->findChild<QQuickItem *>(QStringLiteral("liveStage"));
            return stage ? stage->objectName() : QString();
        }
        return stageName(window);
    }

    QObject *dialog(QQuickWindow *window, const QString &name) const { return window->findChild<QObject *>(name); }

    // Scripted captures and backend, through which a test takes the model to a meeting's phase.
    AppModelFixture::Fakes fakes;
    std::shared_ptr<ScriptedBackendClient> client = std::make_shared<ScriptedBackendClient>();
    AppModelFixture fixture{ScriptedMeeting::seams(fakes, client)};
    AppModel &model = *fixture.model;
    ScriptedMeeting meeting{model, *client};
    FakeUpdateManager updates{fixture.dir.filePath(QStringLiteral("tavik.conf"))};
    QQmlApplicationEngine engine;
};

} // namespace tavik::test
