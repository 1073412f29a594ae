// Takes the demo pictures for scripts/demo-shots.sh. Started once per stage, beside its X server
// and before the program, it answers one command a line on standard input with one line:
//   wait PID AFTER SECONDS REGEX   the first line after line AFTER of the log that matches REGEX:
//                                  "found LINE", or "ended" once process PID is gone, or "timeout"
//   grab screen FILE               the whole screen as a PNG picture: "saved COLOURS" (how many
//   grab window TITLE FILE         different colours it holds), "missing" when no viewable window
//                                  has a title that the regular expression TITLE matches whole,
//                                  "failed REASON" otherwise
// REGEX and TITLE hold no spaces; FILE is the rest of the line.
// Being resident, it reads the log and the pixels the moment it is asked: starting a program on a
// loaded machine takes seconds, longer than some of the moments the pictures exist to show.
#include "LogFollower.h"
#include "WindowGrabber.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <signal.h>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// How often a wait reads the log again.
constexpr auto logPoll = 10ms;

QString waitFor(LogFollower &log, const QStringList &words)
{
    bool pidOk = false;
    bool afterOk = false;
    bool secondsOk = false;
    const pid_t pid = words.value(1).toInt(&pidOk);
    const qsizetype after = words.value(2).toLongLong(&afterOk);
    const double seconds = words.value(3).toDouble(&secondsOk);
    const QRegularExpression pattern(words.mid(4).join(QLatin1Char(' ')));
    if (!pidOk || !afterOk || !secondsOk || words.size() < 5 || !pattern.isValid())
        return QStringLiteral("bad wait command");
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Looked at once more after the process ended: its last lines are written by then.
        const bool running = ::kill(pid, 0) == 0;
        if (const auto line = log.find(pattern, after))
            return QStringLiteral("found %1").arg(*line);
        if (!running)
            return QStringLiteral("ended");
        if (waited.elapsed() >= seconds * 1000)
            return QStringLiteral("timeout");
        std::this_thread::sleep_for(logPoll);
    }
}

QString grab(WindowGrabber &grabber, const QStringList &words)
{
    xcb_window_t window = XCB_WINDOW_NONE;
    QString file;
    if (words.value(1) == QLatin1String("screen") && words.size() >= 3) {
        window = grabber.root();
        file = words.mid(2).join(QLatin1Char(' '));
    } else if (words.value(1) == QLatin1String("window") && words.size() >= 4) {
        const QRegularExpression title(words.at(2));
        if (!title.isValid())
            return QStringLiteral("failed the title is no regular expression");
        window = grabber.findWindow(title);
        if (window == XCB_WINDOW_NONE)
            return QStringLiteral("missing");
        file = words.mid(3).join(QLatin1Char(' '));
    } else {
        return QStringLiteral("failed bad grab command");
    }
    QString error;
    const QImage image = grabber.grab(window, &error);
    if (image.isNull())
        return QStringLiteral("failed ") + error;
    if (!image.save(file, "PNG"))
        return QStringLiteral("failed cannot write ") + file;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            colours.insert(row[x]);
    }
    return QStringLiteral("saved %1").arg(colours.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    WindowGrabber grabber;
    if (!grabber.connected()) {
        std::fprintf(stderr, "tavik-demo-grab: cannot connect to the X server\n");
        return 1;
    }
    LogFollower log(QString::fromLocal8Bit(argv[1]));
    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '));
        QString reply;
        if (words.first() == QLatin1String("wait"))
            reply = waitFor(log, words);
        else if (words.first() == QLatin1String("grab"))
            reply = grab(grabber, words);
        else
            reply = QStringLiteral("failed unknown command");
        std::cout << reply.toStdString() << std::endl;
    }
    return 0;
}
