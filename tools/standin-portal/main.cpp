// tavik-standin-portal: the desktop portal's global shortcuts on the session bus of its
// environment (a private one: DBUS_SESSION_BUS_ADDRESS), for tests and for trying tavik's Wayland
// hot key by hand. Each line on standard input "activate <id>" presses a bound shortcut.
//   dbus-run-session -- sh -c 'tavik-standin-portal & …'
#include "StandinGlobalShortcuts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("bus name to own"), QStringLiteral("name"),
                                  QStringLiteral("org.freedesktop.portal.Desktop"));
    const QCommandLineOption refuse(QStringLiteral("refuse"), QStringLiteral("answer bindings with this response code"),
                                    QStringLiteral("code"));
    parser.addOptions({name, refuse});
    parser.process(application);

    QDBusConnection bus = QDBusConnection::sessionBus();
    tavik::standin::StandinGlobalShortcuts portal(bus);
    // Without the option the value is empty and converts to 0, which accepts bindings; text that
    // is not a number does the same. It is set before publishing so that the first call already
    // gets the chosen answer.
    portal.bindResponse = parser.value(refuse).toUInt();
    if (!bus.isConnected() || !portal.publish(parser.value(name))) {
        std::fprintf(stderr, "tavik-standin-portal: cannot own %s on the session bus\n",
                     qPrintable(parser.value(name)));
        return 1;
    }
    std::printf("tavik-standin-portal: serving %s\n", qPrintable(parser.value(name)));
    // Standard output is fully buffered when it is a pipe, so without the flush a script waiting
    // for this line would not see it.
    std::fflush(stdout);

    // Input is read from the event loop, so waiting for a command does not hold up D-Bus calls.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char line[256];
        // Reads at most 255 bytes, leaving room for the terminator written below.
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
        // At end of input the descriptor stays readable, so the notifier would fire without pause
        // if left enabled. The portal goes on serving.
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        line[got] = '\0';
        // One read can bring several lines: "activate a" and "activate b" sent together run as two
        // commands.
        for (const QString &command : QString::fromUtf8(line).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() != 2 || words.at(0) != QStringLiteral("activate"))
                continue;
            const int sent = portal.activate(words.at(1));
            std::printf("activated %s in %d session(s)\n", qPrintable(words.at(1)), sent);
            std::fflush(stdout);
        }
    });
    return application.exec();
}
