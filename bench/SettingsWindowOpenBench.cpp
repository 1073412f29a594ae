// From the shortcut to the settings window's first frame: the first opening, pressed in the main
// window a moment after start-up, and later ones (shown again), each until the window's next
// frame. On an X server (Xvfb) frames are really drawn; offscreen it measures the same steps
// without a screen.
#include "app/model/AppModel.h"
#include "app/settings/BackendSettings.h"
#include "app/shell/SceneGraphChoice.h"
#include "app/update/ApplicationUpdateManager.h"
#include "core/util/Clock.h"
#include "platform/keystore/BackendCredentialStore.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Notes when the window is first exposed after `start`: the part of an opening that the window
// manager and the X server take (mapping it), apart from the part that is our drawing.
class ExposeClock : public QObject {
public:
    explicit ExposeClock(QWindow &window) : m_window(window) { window.installEventFilter(this); }
    ~ExposeClock() override { m_window.removeEventFilter(this); }
    double exposedAfterMs = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && exposedAfterMs < 0 && m_window.isExposed())
            exposedAfterMs = m_clock.nsecsElapsed() / 1e6;
        return false;
    }

private:
    QWindow &m_window;
    QElapsedTimer m_clock = [] {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }();
};

struct Opening {
    double frameMs;
    double exposedMs;
};

// Calls the window's `opening` (open: as Ctrl+, does) and returns the milliseconds until its next
// frame, and until it was exposed.
Opening openUntilFrame(QQuickWindow &window, const char *opening)
{
    QEventLoop frame;
    const QMetaObject::Connection connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &frame, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    ExposeClock exposed(window);
    QMetaObject::invokeMethod(&window, opening);
    frame.exec();
    QObject::disconnect(connection);
    return {clock.nsecsElapsed() / 1e6, exposed.exposedAfterMs};
}

} // namespace

int main(int argc, char *argv[])
{
    // Drawn as the application draws: translucent windows, the renderer it chooses for the display.
    QQuickWindow::setDefaultAlphaBuffer(true);
    QGuiApplication application(argc, argv);
    SceneGraphChoice sceneGraph;
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(u"data"_s)));
    BackendSettings settings(dir.filePath(u"tavik.conf"_s), std::make_unique<MemoryCredentialStore>(),
                             BackendSettings::Storage::persistent);
    AppModel model(settings, Clock::system());
    AppModel::setInstance(&model);
    ApplicationUpdateManager updates(dir.filePath(u"tavik.conf"_s));
    ApplicationUpdateManager::setInstance(&updates);

    // The main window as the application starts it, with the settings window declared in it; the
    // shortcut comes once the start-up is over and the application has been idle for a moment.
    sceneGraph.apply();
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tavik.Views\n"
                      "Window { width: 720; height: 480; color: Theme.canvas\n"
                      "  property Window settings: settingsWindow\n"
                      "  Text { anchors.centerIn: parent; text: \"开始会议\"; color: Theme.ink;"
                      " font.family: Theme.fontFamily; font.pixelSize: Theme.bodyFontSize }\n"
                      "  SettingsWindow { id: settingsWindow } }\n",
                      QUrl(u"qrc:/bench/Main.qml"_s));
    std::unique_ptr<QQuickWindow> main(qobject_cast<QQuickWindow *>(component.create()));
    if (!main) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    openUntilFrame(*main, "show");
    QEventLoop idle;
    QTimer::singleShot(3000, &idle, &QEventLoop::quit);
    idle.exec();

    auto *window = qobject_cast<QQuickWindow *>(main->property("settings").value<QObject *>());
    const Opening first = openUntilFrame(*window, "open");
    std::vector<double> later;
    for (int i = 0; i < 20; ++i) {
        window->hide();
        QCoreApplication::processEvents();
        later.push_back(openUntilFrame(*window, "open").frameMs);
    }
    std::sort(later.begin(), later.end());
    std::printf("settings window, Ctrl+, to first frame: first opening %.1f ms (exposed after %.1f ms), later openings "
                "median %.1f ms, slowest %.1f ms (goal 150 ms)\n",
                first.frameMs, first.exposedMs, later[later.size() / 2], later.back());
    main.reset();
    AppModel::setInstance(nullptr);
    ApplicationUpdateManager::setInstance(nullptr);
    return 0;
}
