// From the user's finish to the review, over repeated meetings of the real view-model: the test
// sound server's microphone and a meeting application both playing speech, the real captures, the
// stand-in backend as its own process. Prints p50 and p95 of finish → review, the slowest send of
// each meeting's last chunks, and how many live-delay notices were raised after a finish. Run by
// scripts/bench.sh (not by the test command): TAVIK_FINISH_MEETINGS meetings (6 unless set) of
// TAVIK_FINISH_SECONDS each (30 unless set). The main window is loaded as in the application (unless
// TAVIK_FINISH_VIEWS=0), so that what the views do at the finish is on the main thread too; the
// longest stall of the main thread while finishing is printed beside.
#include "../../bench/StallMonitor.h"
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "CountingCaptures.h"
#include "PulseTestServer.h"
#include "RunTests.h"
#include "StandinFaultDriver.h"
#include "WaitUntil.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/PulseCaptureSources.h"
#include "app/update/ApplicationUpdateManager.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The views' update manager without an update service.
class QuietUpdateManager final : public ApplicationUpdateManager {
public:
    using ApplicationUpdateManager::ApplicationUpdateManager;
    QCoro::Task<void> check(Trigger) override { co_return; }
    void requestInstall(const ApplicationUpdateManifest &, const QString &) override {}
    void ignoreAvailableUpdate() override {}
};

qint64 setting(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

QString loopedSpeech(qint64 seconds)
{
    const auto run = [](const QString &program, const QStringList &arguments) -> std::optional<QByteArray> {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    };
    const std::optional<QByteArray> length = run(u"soxi"_s, {u"-D"_s, test::audioFixture(u"speech.wav"_s)});
    const double fixtureSeconds = length ? length->trimmed().toDouble() : 0;
    if (fixtureSeconds <= 0)
        return {};
    const QString name = u"speech-finish-loop.wav"_s;
    const QString repeats = QString::number(qint64(double(seconds) / fixtureSeconds) + 1);
    return run(u"sox"_s, {test::audioFixture(u"speech.wav"_s), test::audioFixture(name), u"repeat"_s, repeats})
        ? name
        : QString();
}

// Watches the client's log while a finish runs: its slow sends and its live-delay notices.
class FinishWatch {
public:
    FinishWatch()
    {
        s_watch = this;
        m_previous = qInstallMessageHandler(&FinishWatch::handle);
    }
    ~FinishWatch()
    {
        qInstallMessageHandler(m_previous);
        s_watch = nullptr;
    }
    void arm(bool finishing)
    {
        const std::lock_guard hold(m_lock);
        m_finishing = finishing;
        if (!finishing)
            return;
        m_slowestSendMs = 0;
        m_timeline.clear();
        m_since.start();
    }
    // What the finish logged, each line after its milliseconds since the finish began.
    QStringList timeline() const
    {
        const std::lock_guard hold(m_lock);
        return m_timeline;
    }
    void mark(const QString &what)
    {
        const std::lock_guard hold(m_lock);
        if (m_finishing)
            m_timeline << u"%1 ms %2"_s.arg(m_since.elapsed(), 6).arg(what);
    }
    double slowestSendMs() const
    {
        const std::lock_guard hold(m_lock);
        return m_slowestSendMs;
    }
    int delayNoticesAfterFinish() const { return m_delayNotices; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (FinishWatch *watch = s_watch) {
            watch->observe(message);
            if (watch->m_previous)
                watch->m_previous(type, context, message);
        }
    }
    void observe(const QString &message)
    {
        static const QRegularExpression times(u"(encoding|send)_time=([0-9.e-]+) seconds"_s);
        const std::lock_guard hold(m_lock);
        if (!m_finishing)
            return;
        static const QStringList steps{u"finish requested"_s, u"capture stopped"_s,   u"meeting recording closed"_s,
                                       u"audio send slow"_s,  u"meeting finalized"_s, u"review loaded"_s,
                                       u"notice raised"_s};
        if (std::any_of(steps.cbegin(), steps.cend(), [&](const QString &step) { return message.startsWith(step); }))
            m_timeline << u"%1 ms %2"_s.arg(m_since.elapsed(), 6).arg(message.left(140));
        if (message.startsWith(u"audio send slow"_s)) {
            for (auto it = times.globalMatch(message); it.hasNext();)
                m_slowestSendMs = std::max(m_slowestSendMs, it.next().captured(2).toDouble() * 1000.0);
        } else if (message.startsWith(u"notice raised"_s) && message.contains(u"实时字幕延迟"_s)) {
            ++m_delayNotices;
        }
    }

    static inline std::atomic<FinishWatch *> s_watch{nullptr};
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_lock;
    bool m_finishing = false;
    double m_slowestSendMs = 0;
    QElapsedTimer m_since;
    QStringList m_timeline;
    std::atomic<int> m_delayNotices{0};
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = size_t(std::ceil(share * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

LaunchSeams captures(test::CutLedger &ledger)
{
    LaunchSeams options;
    options.watchApplications = false;
    options.microphone = std::make_unique<test::CountingMicCapture>(
        std::make_unique<PulseMicCaptureSource>(QString(), CapturePermissions::system(), Clock::system()), ledger);
    options.application = std::make_unique<test::CountingSystemCapture>(
        std::make_unique<PulseSystemCaptureSource>(QString(), CapturePermissions::system(), Clock::system()), ledger);
    return options;
}

} // namespace

TEST(MeetingFinishBench, FinishToReview)
{
    TAVIK_REQUIRE_PULSE();
    const qint64 meetings = setting("TAVIK_FINISH_MEETINGS", 6);
    const qint64 seconds = setting("TAVIK_FINISH_SECONDS", 30);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString speech = loopedSpeech(meetings * (seconds + 30));
    ASSERT_FALSE(speech.isEmpty()) << "sox could not loop the speech fixture";
    test::StandinFaultDriver standin(QStringLiteral(TAVIK_STANDIN_PATH), dir.filePath(u"standin-state"_s));
    ASSERT_TRUE(standin.start()) << standin.failures().join(u'\n').toStdString();
    test::PaplayClient voice(speech, u"mic_feed"_s, u"Speaker"_s);
    test::PaplayClient application(speech, u"meeting"_s, u"Meeting App"_s);
    Q_UNUSED(voice);

    const bool views = qEnvironmentVariable("TAVIK_FINISH_VIEWS") != u"0"_s;
    FinishWatch watch;
    std::vector<double> stallMs;
    std::vector<double> finishMs;
    std::vector<double> slowestSendMs;
    for (qint64 meeting = 0; meeting < meetings; ++meeting) {
        SCOPED_TRACE(meeting);
        test::CutLedger ledger;
        test::AppModelFixture client(captures(ledger), &Clock::system());
        AppModel &model = *client.model;
        QuietUpdateManager updates(client.dir.filePath(u"tavik.conf"_s));
        std::optional<QQmlApplicationEngine> engine;
        if (views) {
            AppModel::setInstance(&model);
            ApplicationUpdateManager::setInstance(&updates);
            engine.emplace();
            engine->addImportPath(u"qrc:/"_s);
            engine->load(QUrl(u"qrc:/Tavik/Views/Main.qml"_s));
            ASSERT_FALSE(engine->rootObjects().isEmpty()) << "the main window did not load";
        }
        test::awaitTask(
            client.settings.saveConnection(standin.origin().toString(), QString(), BackendNetworkRoute::direct));
        test::awaitTask(model.bootstrap());
        ASSERT_TRUE(test::waitUntil([&] {
            auto loading = model.captures().loadSystemApps();
            test::awaitTask(std::move(loading));
            return std::any_of(model.captures().systemApps().cbegin(), model.captures().systemApps().cend(),
                               [&](const CaptureApp &app) { return app.id == application.pid(); });
        }));
        model.captures().selectSystemApplication(std::optional<qint32>(qint32(application.pid())));
        ASSERT_TRUE(test::waitUntil([&] { return model.canStart(); }));
        test::awaitTask(model.session().start());
        ASSERT_EQ(model.phase(), MeetingPhase::live);
        // Every mode starts a meeting with the microphone muted: the speaker unmutes it.
        model.liveControls().toggleMicrophoneMute();

        QElapsedTimer live;
        live.start();
        test::waitUntil([&] { return live.elapsed() >= seconds * 1000; }, int(seconds * 1000 + 1000));

        watch.arm(true);
        bench::StallMonitor stalls;
        // Each stall of the main thread past 100 ms, placed among the finish's steps.
        QTimer ticks;
        QElapsedTimer tickClock;
        qint64 lastTick = 0;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = tickClock.elapsed();
            if (now - lastTick > 100)
                watch.mark(u"main thread stood still %1 ms"_s.arg(now - lastTick));
            lastTick = now;
        });
        tickClock.start();
        ticks.start();
        QElapsedTimer finish;
        finish.start();
        test::awaitTask(model.review().finish(false));
        stallMs.push_back(stalls.longestMs());
        ticks.stop();
        const bool reviewed = model.phase() == MeetingPhase::review && model.review().isReady();
        const double elapsedMs = double(finish.nsecsElapsed()) / 1e6;
        watch.arm(false);
        EXPECT_TRUE(reviewed) << model.review().error().value_or(QString()).toStdString();
        finishMs.push_back(elapsedMs);
        slowestSendMs.push_back(watch.slowestSendMs());
        std::printf("meeting %lld: finish to review %.0f ms, slowest send while finishing %.0f ms, longest "
                    "main-thread stall %.0f ms\n",
                    static_cast<long long>(meeting + 1), elapsedMs, slowestSendMs.back(), stallMs.back());
        if (qEnvironmentVariableIsSet("TAVIK_FINISH_TIMELINE")) {
            for (const QString &line : watch.timeline())
                std::printf("  %s\n", qPrintable(line));
        }
        std::fflush(stdout);
        engine.reset();
        model.beginShutdown();
        test::awaitTask(model.waitForShutdown());
    }
    std::printf("finish to review over %lld meetings of %lld s: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n"
                "slowest send while finishing: p50 %.0f ms, p95 %.0f ms\n"
                "longest main-thread stall while finishing: p50 %.0f ms, p95 %.0f ms (views %s)\n"
                "live-delay notices raised after a finish: %d\n",
                static_cast<long long>(meetings), static_cast<long long>(seconds), percentile(finishMs, 0.5),
                percentile(finishMs, 0.95), *std::max_element(finishMs.begin(), finishMs.end()),
                percentile(slowestSendMs, 0.5), percentile(slowestSendMs, 0.95), percentile(stallMs, 0.5),
                percentile(stallMs, 0.95), views ? "loaded" : "not loaded", watch.delayNoticesAfterFinish());
    std::fflush(stdout);
}

// The views need a GUI application.
int main(int argc, char *argv[])
{
    return tavik::test::runTests<QGuiApplication>(argc, argv);
}
