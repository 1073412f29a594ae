#include "app/shell/AppDelegate.h"
#include "app/window/PinnedWindowPolicy.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>

// A process with the application's quit rule, a main window pinned as a floating panel and one
// more ordinary window; prints the two visible windows' ids for the test to close them.
int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    tavik::AppDelegate::install(application);

    QWindow primary;
    primary.setGeometry(100, 100, 760, 220);
    primary.show();
    QWindow notes;
    notes.setTitle(QStringLiteral("notes"));
    notes.setGeometry(300, 400, 400, 200);
    notes.show();

    tavik::PinnedWindowPolicy policy;
    policy.setPanelFactory([] { return std::make_unique<QWindow>(); });
    policy.attach(&primary);
    policy.setPinned(true, true);
    if (!policy.panel())
        return 2;

    QTimer::singleShot(300, &application, [&] {
        std::printf("panel=%llu notes=%llu\n", static_cast<unsigned long long>(policy.panel()->winId()),
                    static_cast<unsigned long long>(notes.winId()));
        std::fflush(stdout);
    });
    return QGuiApplication::exec();
}
