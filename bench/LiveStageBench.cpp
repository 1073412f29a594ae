// The live meeting window with a long history: the time from a new caption reaching the model to
// the window's next frame on screen. Run it on an X server (Xvfb) so that frames are really drawn:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/release/bench/tavik_live_stage_bench
#include "ScriptedMeeting.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

Segment caption(qint64 id)
{
    Segment s;
    s.id = id;
    s.meeting_id = u"m-startup"_s;
    s.source = id % 2 ? u"mic"_s : u"system"_s;
    s.speaker = id % 2 ? u"我"_s : u"对话人1"_s;
    s.text = u"Caption number %1 of a long meeting, long enough to wrap now and then."_s.arg(id);
    s.translation = u"长会议中的第 %1 条字幕。"_s.arg(id);
    s.start_ms = id * 2000;
    s.end_ms = id * 2000 + 1800;
    SegmentTiming timing;
    timing.speech_to_text_ms = 420;
    timing.translation_ms = 610;
    s.timing = timing;
    return s;
}

// Waits for the window's next frame after whatever was just changed.
void awaitFrame(QQuickWindow &window)
{
    bool swapped = false;
    const QMetaObject::Connection connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; });
    window.requestUpdate();
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(connection);
}

void BM_NewCaptionWithLongHistory(benchmark::State &state)
{
    // A live meeting as the model's tests start one, on a scripted backend, with its history
    // delivered by the subtitle channel.
    test::ScriptedModel scripted;
    AppModel &model = scripted.model;
    AppModel::setInstance(&model);
    scripted.meeting.reach(MeetingPhase::live);
    for (qint64 id = 1; id <= state.range(0); ++id)
        scripted.meeting.deliver(caption(id));

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Window\nimport Tavik.Views\n"
                      "Window { width: 760; height: 365; visible: true; color: \"black\"\n"
                      "  LiveStage { anchors.fill: parent } }\n",
                      QUrl(u"qrc:/bench/LiveStage.qml"_s));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        state.SkipWithError(component.errorString().toUtf8().constData());
        return;
    }
    for (int i = 0; i < 10; ++i)
        awaitFrame(*window);

    qint64 next = state.range(0) + 1;
    for (auto _ : state) {
        const Segment segment = caption(next++);
        QElapsedTimer timer;
        timer.start();
        // As the subtitle stream delivers it: one inserted row.
        scripted.meeting.deliver(segment);
        awaitFrame(*window);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The scroll to the newest caption animates for 240 ms; let it end between captions.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    state.counters["segments"] = double(model.segments().size());
}

} // namespace

BENCHMARK(BM_NewCaptionWithLongHistory)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
