// From the shortcut to the settings window's first frame: the first opening (the window and its
// tabs made) and later ones (shown again), each until the window's next frame. On an X server
// (Xvfb) frames are really drawn; offscreen it measures the same steps without a screen.
#include "app/model/AppModel.h"
#include "app/settings/BackendSettings.h"
#include "app/update/ApplicationUpdateManager.h"
#include "core/util/Clock.h"
#include "platform/keystore/BackendCredentialStore.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Shows the window as Ctrl+, does and returns the milliseconds until its next frame.
double openUntilFrame(QQuickWindow &window)
{
    bool swapped = false;
    const QMetaObject::Connection connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; });
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(&window, "open");
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(connection);
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(u"data"_s)));
    BackendSettings settings(dir.filePath(u"tavik.conf"_s), std::make_unique<MemoryCredentialStore>(), {u"tavik"_s});
    AppModel model(settings, Clock::system());
    AppModel::setInstance(&model);
    ApplicationUpdateManager updates(dir.filePath(u"tavik.conf"_s));
    ApplicationUpdateManager::setInstance(&updates);

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QElapsedTimer first;
    first.start();
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tavik.Views\nSettingsWindow {}\n", QUrl(u"qrc:/bench/Settings.qml"_s));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    const double created = first.nsecsElapsed() / 1e6;
    const double firstFrame = created + openUntilFrame(*window);

    std::vector<double> later;
    for (int i = 0; i < 20; ++i) {
        window->hide();
        QCoreApplication::processEvents();
        later.push_back(openUntilFrame(*window));
    }
    std::sort(later.begin(), later.end());
    std::printf("settings window, Ctrl+, to first frame: first opening %.1f ms, later openings median %.1f ms, "
                "slowest %.1f ms (goal 150 ms)\n",
                firstFrame, later[later.size() / 2], later.back());
    window.reset();
    AppModel::setInstance(nullptr);
    ApplicationUpdateManager::setInstance(nullptr);
    return 0;
}
