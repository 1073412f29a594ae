#pragma once

#include "AppModelFixture.h"
#include "PrivateLocalRuntime.h"
#include "ScopedEnv.h"
#include "ScriptedMeeting.h"
#include "ViewFixture.h"
#include "WaitFor.h"
#include "WaitUntil.h"

#include "FakeUpdateManager.h"

#include "app/model/AppModel.h"
#include "app/settings/BackendSettings.h"
#include "app/settings/SettingsLocalRuntimeController.h"
#include "app/settings/SettingsWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointF>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tavik::test {

// The settings window over the real view-model, its preferences in a private profile (which is
// also where the caption colour is stored), and a fake update manager.
class SettingsWindowFixture : public ViewFixture {
protected:
    void TearDown() override
    {
        // The window reads the model: it goes first.
        m_window.reset();
        AppModelFixture::destroy(model);
        AppModel::setInstance(nullptr);
    }

    QString preferencesPath() const { return profile.filePath(QStringLiteral(u"tavik/tavik.conf")); }

    void start(const QList<std::pair<QString, QString>> &preferences = {})
    {
        {
            QDir().mkpath(profile.filePath(QStringLiteral(u"tavik")));
            QSettings stored(preferencesPath(), QSettings::IniFormat);
            for (const auto &[key, value] : preferences)
                stored.setValue(key, value);
        }
        settings = std::make_unique<BackendSettings>(preferencesPath(), std::make_unique<FakeCredentialStore>(vault),
                                                     BackendSettings::Storage::persistent, localRuntime.get());
        if (!vault.gate) { // the key is read in the background
            ASSERT_TRUE(waitUntil([&] { return !settings->isCredentialLoading(); }));
        }
        model = std::make_unique<AppModel>(*settings, clock, FakeDictationController::factory(*settings),
                                           scriptedBackend ? ScriptedMeeting::seams(fakes, client)
                                                           : AppModelFixture::quietCaptures());
        AppModel::setInstance(model.get());
        ApplicationUpdateManager::setInstance(&updates);
    }

    // The window, hidden, as the main window makes it at start.
    void make()
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Tavik.Views\nSettingsWindow {}\n",
                          QUrl(QStringLiteral(u"qrc:/test/SettingsSnippet.qml")));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(m_window) << component.errorString().toStdString();
    }

    // Opens the window as Ctrl+, does; one not made yet is made at once, its content with it.
    void open()
    {
        if (!m_window) {
            make();
            EXPECT_EQ(find<QObject>(QStringLiteral(u"settingsController")), nullptr);
        }
        ASSERT_TRUE(QMetaObject::invokeMethod(m_window.get(), "open"));
        ASSERT_TRUE(waitForExposed(m_window.get()));
        controller = find<SettingsWindowController>(QStringLiteral(u"settingsController"));
        ASSERT_TRUE(controller);
        localController = controller->localRuntimeController();
    }

    // The item of that name that is on screen (tabs keep hidden twins of shared components).
    QQuickItem *shown(const QString &name) const
    {
        for (QQuickItem *item : findAll(m_window->contentItem(), name)) {
            if (item->isVisible())
                return item;
        }
        return nullptr;
    }
    // Shown and wholly inside the window, not cut off by its edge.
    bool inView(const QString &name) const
    {
        QQuickItem *found = shown(name);
        const QRectF area = found ? found->mapRectToScene(found->boundingRect()) : QRectF();
        return found && area.top() >= 0 && area.bottom() <= m_window->height();
    }
    QQuickItem *item(const QString &name) const
    {
        QQuickItem *found = find(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    // What the banner shows, as NoticeView reads its userNotice.
    QString noticeText(const QString &name) const { return item(name)->property("message").toString(); }
    QString noticeLevel(const QString &name) const { return item(name)->property("level").toString(); }

    void click(QQuickItem *target) const
    {
        ASSERT_TRUE(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }
    QQuickItem *segment(const QString &picker, int index) const
    {
        const QList<QQuickItem *> found = findAll(item(picker), QStringLiteral(u"segment") + QString::number(index));
        return found.value(0);
    }
    void selectTab(int index) const { click(item(QStringLiteral(u"settingsTab") + QString::number(index))); }
    int shownPage() const { return item(QStringLiteral(u"settingsPages"))->property("currentIndex").toInt(); }

    // With TAVIK_VIEW_PICTURES set, the window as it stands, in both appearances.
    void savePictures(const QString &name)
    {
        const QString folder = qEnvironmentVariable("TAVIK_VIEW_PICTURES");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        for (const bool dark : {false, true}) {
            useAppearance(dark);
            QTest::qWait(250);
            const QString file =
                folder + u'/' + name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            EXPECT_TRUE(m_window->grabWindow().save(file));
        }
        useAppearance(false);
    }

    QTemporaryDir profile;
    // The caption colour's store lives in the profile, as the process's would in the user's.
    ScopedEnv configHome{"XDG_CONFIG_HOME", profile.path().toUtf8()};
    // So are the models the local section finds.
    ScopedEnv dataHome{"XDG_DATA_HOME", profile.filePath(QStringLiteral(u"data")).toUtf8()};
    FakeVault vault;
    VirtualClock clock;
    // A test may put another in its place before start().
    std::unique_ptr<LocalRuntime> localRuntime = privateLocalRuntime(profile.filePath(QStringLiteral(u"data/tavik")));
    std::unique_ptr<BackendSettings> settings;
    // Scripted captures and backend, for a meeting the settings window must wait for: a test that
    // runs one sets this before start(). The scripted backend answers for any address, so the
    // other tests keep the real clients, which check the addresses they save.
    bool scriptedBackend = false;
    AppModelFixture::Fakes fakes;
    std::shared_ptr<ScriptedBackendClient> client = std::make_shared<ScriptedBackendClient>();
    std::unique_ptr<AppModel> model;
    FakeUpdateManager updates{profile.filePath(QStringLiteral(u"updates.conf"))};
    SettingsWindowController *controller = nullptr;
    SettingsLocalRuntimeController *localController = nullptr;
};

} // namespace tavik::test
