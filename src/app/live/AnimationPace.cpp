/*
 * Drives Qt's animations from a timer whose interval depends on a count of holds. Once installed,
 * the driver is started and stopped by Qt as animations begin and run out, while LiveAnimationPace
 * objects raise the count when made and lower it when destroyed.
 */
#include "AnimationPace.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Becomes null when the application object deletes the driver, so a LiveAnimationPace destroyed
// later skips its release.
QPointer<AnimationPace> g_installed;
QtMessageHandler g_previousHandler = nullptr;

// The render loop puts a driver of its own in place when the first window is made, and warns that
// one is there already: ours, on purpose.
void withoutRenderLoopDriverWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(u"QUnifiedTimer: animation driver already installed"_s))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

AnimationPace::AnimationPace(QObject *parent) : QAnimationDriver(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(usualInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] { advance(); });
}

void AnimationPace::install()
{
    if (g_installed)
        return;
    g_installed = new AnimationPace(QCoreApplication::instance());
    // Qualified because the static install() hides the base class's method.
    g_installed->QAnimationDriver::install();
    // The windows are made before the event loop starts.
    g_previousHandler = qInstallMessageHandler(&withoutRenderLoopDriverWarning);
    QTimer::singleShot(0, [] { qInstallMessageHandler(g_previousHandler); });
}

AnimationPace *AnimationPace::installed()
{
    return g_installed;
}

void AnimationPace::holdLivePace()
{
    // Only the first hold changes the interval. With two holds, one release leaves it at 40 ms and
    // the second returns it to 16.
    if (++m_liveHolds == 1)
        m_timer.setInterval(liveInterval);
}

void AnimationPace::releaseLivePace()
{
    if (m_liveHolds > 0 && --m_liveHolds == 0)
        m_timer.setInterval(usualInterval);
}

void AnimationPace::start()
{
    // The base goes first so that it is already measuring time when the first tick calls
    // advance().
    QAnimationDriver::start();
    m_timer.start();
}

void AnimationPace::stop()
{
    m_timer.stop();
    QAnimationDriver::stop();
}

LiveAnimationPace::LiveAnimationPace(QObject *parent) : QObject(parent)
{
    if (AnimationPace *pace = AnimationPace::installed())
        pace->holdLivePace();
}

LiveAnimationPace::~LiveAnimationPace()
{
    if (AnimationPace *pace = AnimationPace::installed())
        pace->releaseLivePace();
}

} // namespace tavik
