#include "../../support/RunTests.h"
#include "X11TestSupport.h"

#include <QGuiApplication>

namespace tavik::test {

namespace {
QString g_unavailable;
}

QString x11Unavailable()
{
    return g_unavailable;
}

} // namespace tavik::test

// Window tests run on the X server that the test command starts (Xvfb with an EWMH window
// manager). Without one they still list and start, offscreen, and fail with the reason.
int main(int argc, char *argv[])
{
    const QByteArray display = qgetenv("TAVIK_TEST_X11_DISPLAY");
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || qstrncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (display.isEmpty()) {
        const QString error = qEnvironmentVariable("TAVIK_TEST_X11_ERROR");
        tavik::test::g_unavailable = error.isEmpty()
            ? QStringLiteral("no X server: TAVIK_TEST_X11_DISPLAY is unset (run through scripts/test.sh)")
            : error;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    return tavik::test::runTests<QGuiApplication>(argc, argv);
}
