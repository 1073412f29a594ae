/*
 * Chooses the Qt platform through environment variables before runTests is entered, because Qt
 * reads them when the application object is constructed. When the compositor is missing, the
 * reason is kept in a string that the skip macro reads through waylandUnavailable(), and the
 * program still starts, offscreen.
 */
#include "../../support/RunTests.h"
#include "WaylandTestSupport.h"

#include <QGuiApplication>

namespace tavik::test {

namespace {
QString g_unavailable;
}

QString waylandUnavailable()
{
    return g_unavailable;
}

} // namespace tavik::test

// Runs on the compositor the test command started; without one the tests are skipped with why.
int main(int argc, char *argv[])
{
    const QByteArray socket = qgetenv("TAVIK_TEST_WAYLAND_DISPLAY");
    bool listing = false;
    // Compares 18 characters, the flag's own length, so --gtest_list_tests=1 counts as listing
    // too.
    for (int i = 1; i < argc; ++i)
        listing = listing || qstrncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (socket.isEmpty()) {
        const QString error = qEnvironmentVariable("TAVIK_TEST_WAYLAND_ERROR");
        tavik::test::g_unavailable = error.isEmpty()
            ? QStringLiteral("no Wayland compositor: TAVIK_TEST_WAYLAND_DISPLAY is unset (run through scripts/test.sh)")
            : error;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("WAYLAND_DISPLAY", socket);
        qputenv("QT_QPA_PLATFORM", "wayland");
    }
    return tavik::test::runTests<QGuiApplication>(argc, argv);
}
