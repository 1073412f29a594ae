// Measures the dictation hot key and paste delivery on an X server with a window manager (Xvfb and
// openbox), the sound server's microphone, the stand-in dictation service in this process and the
// tests' paste target in front, and prints p50 and p95 of:
// - the first XTEST press of Ctrl+Alt+L after launch to the running record stream, with the
//   longest stall of the main thread while the program was idle before it, during it and in the
//   second after it; then the same for the presses after it (status panel included);
// - the stand-in's final to the whole text in the target, for 20, 200 and 2,000 Chinese
//   characters, with an empty clipboard and with one that another client (xclip) holds, beside
//   `xdotool type` of the same text into the same target (with the share of it that arrived).
//   tavik_dictation_paste_compare <paste target> [runs, 50] [xdotool type runs, 5] [lengths, 20,200,2000]
#include "app/capture/MicCaptureSource.h"
#include "app/dictation/DictationController.h"
#include "app/settings/BackendSettings.h"
#include "FakeCredentialStore.h"
#include "FakeDictationNetwork.h"
#include "StallMonitor.h"
#include "StandinBackend.h"
#include "StandinDictation.h"
#include "StandinDictationGateway.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace tavik;
using namespace Qt::StringLiterals;

namespace {

QElapsedTimer g_clock;

double nowMs()
{
    return double(g_clock.nsecsElapsed()) / 1e6;
}

// Runs the event loop until `done` holds or `timeoutMs` passed; whether it held.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    const double until = nowMs() + timeoutMs;
    while (!done()) {
        if (nowMs() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool &done)
{
    co_await task;
    done = true;
}

void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

void print(const QString &name, const std::vector<double> &values)
{
    std::printf("dictation %-48s p50 %8.2f ms  p95 %8.2f ms  (%zu runs)\n", qPrintable(name), percentile(values, 0.5),
                percentile(values, 0.95), values.size());
    std::fflush(stdout);
}

void run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    process.waitForFinished(60000);
}

// Presses and releases Ctrl+Alt+L through XTEST on this process's own X connection.
class XTestKeyboard {
public:
    XTestKeyboard()
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        m_connection = x11 ? x11->connection() : nullptr;
        if (!m_connection)
            return;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
        const auto code = [symbols](xcb_keysym_t keysym) -> xcb_keycode_t {
            xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
            const xcb_keycode_t first = codes ? codes[0] : 0;
            free(codes);
            return first;
        };
        m_keys = {code(0xffe3 /* Control_L */), code(0xffe9 /* Alt_L */), code(0x6c /* l */)};
        xcb_key_symbols_free(symbols);
    }
    bool isReady() const
    {
        return m_connection && std::all_of(m_keys.begin(), m_keys.end(), [](auto k) { return k; });
    }
    void pressHotKey()
    {
        for (xcb_keycode_t key : m_keys)
            xcb_test_fake_input(m_connection, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto key = m_keys.rbegin(); key != m_keys.rend(); ++key)
            xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, *key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection = nullptr;
    std::vector<xcb_keycode_t> m_keys;
};

// The tests' paste target: one field, each change of its text reported on a line.
class PasteTarget {
public:
    explicit PasteTarget(const QString &program)
    {
        m_process.start(program, {});
        if (m_process.waitForReadyRead(15000))
            m_window = m_process.readLine().trimmed().split(' ').value(1);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                m_text = QJsonDocument::fromJson(m_process.readLine()).object().value(u"text"_s).toString();
                m_changedAt = nowMs();
            }
        });
        activate();
    }
    ~PasteTarget()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool isReady() const { return !m_window.isEmpty(); }
    void activate() { run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, QString::fromLatin1(m_window)}); }
    void clear()
    {
        run(u"xdotool"_s, {u"key"_s, u"ctrl+a"_s, u"BackSpace"_s});
        spinUntil([this] { return m_text.isEmpty(); }, 5000);
    }
    const QString &text() const { return m_text; }
    double changedAt() const { return m_changedAt; }

private:
    QProcess m_process;
    QByteArray m_window;
    QString m_text;
    double m_changedAt = 0;
};

QString chineseText(int characters)
{
    const QString pattern = u"今天的会议讨论了产品发布计划和测试安排"_s;
    QString text;
    while (text.size() < characters)
        text += pattern;
    return text.left(characters);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    g_clock.start();
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavik_dictation_paste_compare <paste target> [runs] [xdotool runs] [lengths]\n");
        return 2;
    }
    const QString targetProgram = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 50;
    const int typeRuns = argc > 3 ? std::max(1, QString::fromLocal8Bit(argv[3]).toInt()) : 5;
    // A row takes minutes beside xdotool: some of the lengths can be measured alone.
    QList<int> lengths{20, 200, 2000};
    if (argc > 4) {
        lengths.clear();
        for (const QString &length : QString::fromLocal8Bit(argv[4]).split(u','))
            lengths.append(std::max(1, length.toInt()));
    }

    standin::StandinBackend backend;
    standin::StandinDictation dictation;
    standin::mountDictationGateway(backend, dictation);
    if (!backend.listen()) {
        std::fprintf(stderr, "tavik_dictation_paste_compare: the stand-in cannot listen\n");
        return 1;
    }
    QTemporaryDir dir;
    test::FakeVault vault;
    BackendSettings settings(dir.filePath(u"tavik.conf"_s), std::make_unique<test::FakeCredentialStore>(vault),
                             BackendSettings::Storage::persistent);
    bool saved = false;
    auto saving = flagWhenDone(
        settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct), saved);
    spinUntil([&] { return saved; }, 10000);

    // Every press starts a dictation from the default microphone, as the start screen does.
    test::OpenStartGate gate{QString()};
    DictationControllerParts parts;
    parts.preferencesPath = dir.filePath(u"tavik.conf"_s);
    parts.startGate = &gate;
    DictationController controller(settings, std::move(parts));
    controller.activateShortcut();
    XTestKeyboard keyboard;
    PasteTarget target(targetProgram);
    if (!keyboard.isReady() || !target.isReady() || !controller.errorMessageText().isEmpty()) {
        std::fprintf(stderr, "tavik_dictation_paste_compare: no X server with XTEST, no target or no hot key: %s\n",
                     qPrintable(controller.errorMessageText()));
        return 1;
    }
    using Phase = DictationController::Phase;
    const auto settle = [&] {
        controller.cancel();
        spinFor(150);
        target.activate();
    };

    // Taken when the phase changes: the event loop may go on to other work before it looks.
    double recordingAt = 0;
    QObject::connect(&controller, &DictationController::phaseChanged, [&] {
        if (controller.phase() == Phase::recording)
            recordingAt = nowMs();
    });
    const auto pressToRecording = [&](int i) -> std::optional<double> {
        const double started = nowMs();
        keyboard.pressHotKey();
        if (!spinUntil([&] { return controller.phase() == Phase::recording || controller.phase() == Phase::failed; },
                       10000)
            || controller.phase() != Phase::recording) {
            std::fprintf(stderr, "tavik_dictation_paste_compare: press %d did not record: %s\n", i + 1,
                         qPrintable(controller.errorMessageText()));
            return std::nullopt;
        }
        return recordingAt - started;
    };
    {
        // A user presses a while after the launch: the program has been idle for some time.
        bench::StallMonitor stalls;
        spinFor(3000);
        const double idleStall = stalls.restart();
        const std::optional<double> first = pressToRecording(0);
        if (!first)
            return 1;
        const double pressStall = stalls.restart();
        spinFor(1000);
        const double afterStall = stalls.restart();
        print(u"XTEST first press after launch to record stream"_s, {*first});
        std::printf("dictation first press: longest main-thread stall %.2f ms idle before it, %.2f ms during it, "
                    "%.2f ms in the second after it\n",
                    idleStall, pressStall, afterStall);
        settle();
    }
    std::vector<double> press;
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> took = pressToRecording(i);
        if (!took)
            return 1;
        press.push_back(*took);
        settle();
    }
    print(u"XTEST press to record stream (after the first)"_s, press);

    // The final right after the first frame; its moment is when the stand-in sends it.
    double finalSentAt = 0;
    QObject::connect(&dictation, &standin::StandinDictation::textSent, [&](const QByteArray &message) {
        if (message.contains("\"type\":\"final\""))
            finalSentAt = nowMs();
    });
    for (const int characters : lengths) {
        const QString text = chineseText(characters);
        standin::DictationScript script;
        script.plainText = false;
        script.inject.append({1,
                              QJsonDocument(QJsonObject{{u"type"_s, u"final"_s},
                                                        {u"revision"_s, 1},
                                                        {u"raw"_s, u""_s},
                                                        {u"committed"_s, text},
                                                        {u"polished"_s, text}})
                                  .toJson(QJsonDocument::Compact)});
        dictation.setScript(script);
        for (const bool held : {false, true}) {
            std::vector<double> pasted;
            for (int i = 0; i < runs; ++i) {
                target.clear();
                if (held)
                    run(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-i"_s}, "另一个程序的剪贴板");
                finalSentAt = 0;
                bool started = false;
                auto starting = flagWhenDone(controller.start(QString()), started);
                if (!spinUntil([&] { return target.text() == text; }, 20000)) {
                    std::fprintf(stderr, "tavik_dictation_paste_compare: %d characters did not arrive: %s\n",
                                 characters, qPrintable(controller.errorMessageText()));
                    return 1;
                }
                pasted.push_back(target.changedAt() - finalSentAt);
                // The clipboard comes back a second after the paste.
                spinUntil([&] { return started && controller.phase() == Phase::ready; }, 5000);
                spinFor(1200);
                settle();
            }
            print(u"final to target, %1 chars, %2"_s.arg(characters)
                      .arg(held ? u"held clipboard"_s : u"empty clipboard"_s),
                  pasted);
        }
        // xdotool maps each character to a spare key for the moment it types it; the target may
        // read the map after it changed again, so characters can go missing. Timed to its last
        // change once xdotool has ended, with the share of characters that came and the runs whose text
        // came whole.
        std::vector<double> typed;
        qsizetype arrived = 0;
        int whole = 0;
        for (int i = 0; i < typeRuns; ++i) {
            target.clear();
            const double started = nowMs();
            QProcess xdotool;
            xdotool.start(u"xdotool"_s, {u"type"_s, u"--"_s, text});
            if (!spinUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 600000)) {
                std::fprintf(stderr, "tavik_dictation_paste_compare: xdotool type of %d characters did not end\n",
                             characters);
                return 1;
            }
            double lastChange = target.changedAt();
            while (spinUntil([&] { return target.changedAt() != lastChange; }, 500))
                lastChange = target.changedAt();
            typed.push_back(std::max(lastChange, started) - started);
            arrived += target.text().size();
            whole += target.text() == text ? 1 : 0;
        }
        print(u"xdotool type, %1 chars (%2% typed, %3/%4 whole)"_s.arg(characters)
                  .arg(100 * arrived / (qsizetype(typeRuns) * characters))
                  .arg(whole)
                  .arg(typeRuns),
              typed);
    }
    controller.shutdown();
    return 0;
}
