/*
 * Renders the gallery QML page in a real window and saves one picture of it. The appearance is
 * applied before the engine loads the page, then a single timer takes the picture and ends the
 * event loop. The exit code is 0 once the picture is saved, 2 for bad arguments and 1 when loading
 * or saving fails.
 */
#include "app/shell/PreviewAppearance.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;

// tavik-gallery --appearance=light|dark --out=picture.png
// Shows the gallery page, waits for the caption reveal and the first frames, saves the window.
int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"appearance"_s, u"light or dark"_s, u"appearance"_s, u"light"_s});
    parser.addOption({u"out"_s, u"where the picture goes"_s, u"file"_s});
    parser.process(application);
    const QString appearance = parser.value(u"appearance"_s);
    if ((appearance != u"light"_s && appearance != u"dark"_s) || !parser.isSet(u"out"_s)) {
        std::fputs("usage: tavik-gallery --appearance=light|dark --out=picture.png\n", stderr);
        return 2;
    }
    tavik::applyPreviewAppearance(appearance == u"dark"_s ? tavik::PreviewAppearance::dark
                                                          : tavik::PreviewAppearance::light);

    QQmlApplicationEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    engine.load(QUrl(u"qrc:/gallery/Gallery.qml"_s));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;

    const QString out = parser.value(u"out"_s);
    // Starts as failure, so an event loop that ends before the timer fires, for instance because
    // the window was closed, is not reported as success.
    int status = 1;
    // Capturing by reference works because exec() runs in this same scope, so window, out and
    // status outlive the callback.
    QTimer::singleShot(3000, &application, [&] {
        const QImage picture = window->grabWindow();
        status = !picture.isNull() && picture.save(out) ? 0 : 1;
        if (status != 0)
            std::fprintf(stderr, "tavik-gallery: could not save %s\n", qPrintable(out));
        QCoreApplication::quit();
    });
    QGuiApplication::exec();
    return status;
}
