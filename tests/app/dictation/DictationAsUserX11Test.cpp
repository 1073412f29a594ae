// A whole dictation as a user makes one: tavik itself in a private profile whose backend is the
// stand-in backend in a process of its own (the dictation goes through its gateway), the test
// command's sound server with speech played into the microphone, the paste target in front, and
// the hot key pressed through XTEST.
#include "PasteTargetProgram.h"
#include "PulseTestServer.h"
#include "WaitFor.h"
#include "X11TestSupport.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// What the stand-in dictation service heard on its first stream.
struct HeardStream {
    qint64 frames = 0;
    double levelDbfs = -200;
    bool finished = false;
    QString polished;
    QStringList violations;
};

// Where the start screen's "听写模式" segment lies in tavik's main window, at its size on first launch.
constexpr QPoint dictationSegment{500, 160};
// The draft window's copy and close buttons.
constexpr QPoint draftCopyButton{320, 228};
constexpr QPoint draftCloseButton{360, 30};
constexpr QSize statusPanelSize{480, 172};
constexpr QSize draftWindowSize{390, 260};

QSize windowSize(WId id)
{
    const QString info = runX11Tool(u"xwininfo"_s, {u"-id"_s, windowIdText(id)});
    return {QRegularExpression(u"Width:\\s+(\\d+)"_s).match(info).captured(1).toInt(),
            QRegularExpression(u"Height:\\s+(\\d+)"_s).match(info).captured(1).toInt()};
}

void clickIn(WId window, QPoint point)
{
    runX11Tool(u"xdotool"_s,
               {u"mousemove"_s, u"--window"_s, QString::number(window), QString::number(point.x()),
                QString::number(point.y()), u"click"_s, u"1"_s});
}

void pressHotKey()
{
    runX11Tool(u"xdotool"_s, {u"key"_s, u"ctrl+alt+l"_s});
}

class DictationAsUserX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVIK_REQUIRE_X11();
        TAVIK_REQUIRE_PULSE();
        standin.setProcessChannelMode(QProcess::MergedChannels);
        standin.start(QStringLiteral(TAVIK_STANDIN_BACKEND), {u"--port"_s, u"0"_s});
        ASSERT_TRUE(tavik::test::waitFor([&] {
            standinOutput += QString::fromUtf8(standin.readAll());
            origin = QRegularExpression(u"http://127\\.0\\.0\\.1:\\d+"_s).match(standinOutput).captured();
            return !origin.isEmpty();
        })) << qPrintable(standinOutput);
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(u"config/tavik"_s);
        QFile conf(home.filePath(u"config/tavik/tavik.conf"_s));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[General]\nbackend.serverURL=" + origin.toUtf8() + "\nbackend.networkRoute=direct\n");
        conf.close();
        // The clipboard another program holds before the dictation.
        xclipWrite("旧的剪贴板");
    }

    void TearDown() override
    {
        for (QProcess *process : {&program, &standin}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000))
                process->kill();
            process->waitForFinished(5000);
        }
    }

    QByteArray curl(const QStringList &arguments)
    {
        QProcess process;
        process.start(u"curl"_s, QStringList{u"-s"_s, u"--max-time"_s, u"10"_s} + arguments);
        process.waitForFinished(15000);
        return process.readAllStandardOutput();
    }

    void script(const QByteArray &json)
    {
        curl({u"-X"_s, u"POST"_s, u"--data-binary"_s, QString::fromUtf8(json),
              origin + u"/dictation/_standin/dictation/script"_s});
    }

    std::optional<HeardStream> stream()
    {
        const QJsonArray streams = QJsonDocument::fromJson(curl({origin + u"/dictation/_standin/dictation/streams"_s}))
                                       .object()
                                       .value(u"streams"_s)
                                       .toArray();
        if (streams.isEmpty())
            return std::nullopt;
        const QJsonObject first = streams.first().toObject();
        HeardStream heard;
        heard.frames = first.value(u"frames"_s).toInteger();
        heard.levelDbfs = first.value(u"level_dbfs"_s).toDouble(-200);
        heard.finished = first.value(u"finished"_s).toBool();
        heard.polished = first.value(u"polished"_s).toString();
        for (const QJsonValue &violation : first.value(u"violations"_s).toArray())
            heard.violations << violation.toString();
        return heard;
    }

    // tavik on its start screen in dictation mode, then the target in front.
    void startInDictationMode()
    {
        // Its own preferences, state and cache; its data stays where the test command's keyring
        // keeps its own, which the key store finds only there.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_STATE_HOME"_s, home.filePath(u"state"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // Ended by the test: leaks are not looked for.
        environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:strict_string_checks=0"_s);
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(TAVIK_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return (mainWindow = findMainWindow()) != 0; }, 60000)) << qPrintable(log());
        // The start screen's controls are enabled once the backend answered.
        ASSERT_TRUE(QTest::qWaitFor([&] { return log().contains(u"backend prewarm ok"_s); }, 60000))
            << qPrintable(log());
        const qsizetype checks = log().count(u"dictation health ok"_s);
        clickIn(mainWindow, dictationSegment);
        ASSERT_TRUE(tavik::test::waitFor([&] { return log().count(u"dictation health ok"_s) > checks; }))
            << "choosing 听写模式 checks the dictation service; log:\n"
            << qPrintable(log());
        target.emplace();
        ASSERT_EQ(focusedWindow(), target->window());
        sampleFocus.setInterval(100);
        QObject::connect(&sampleFocus, &QTimer::timeout, [this] { focusSeen.insert(focusedWindow()); });
        sampleFocus.start();
    }

    // Its log lines, as it writes them to standard error too.
    QString log()
    {
        output += QString::fromUtf8(program.readAll());
        return output;
    }

    // A sound client that appears makes the start screen look at the applications again, which is
    // another matter than a dictation: the speech plays from before the press, and the press meets a
    // start screen done looking.
    void waitUntilTheStartScreenSaw(const PaplayClient &client)
    {
        const QString change = u"workspace application change"_s;
        const QString pid = u"pid=%1"_s.arg(client.pid());
        ASSERT_TRUE(tavik::test::waitFor([&] {
            const QString lines = log();
            for (qsizetype at = lines.indexOf(change); at >= 0; at = lines.indexOf(change, at + 1)) {
                const qsizetype end = lines.indexOf(u'\n', at);
                if (end > at && lines.sliced(at, end - at).endsWith(pid))
                    return lines.indexOf(u"loaded system capture apps"_s, end) > end;
            }
            return false;
        })) << qPrintable(log());
    }

    QList<WId> shownWindows(const QString &name)
    {
        const QString found = runX11Tool(
            u"xdotool"_s,
            {u"search"_s, u"--pid"_s, QString::number(program.processId()), u"--onlyvisible"_s, u"--name"_s, name});
        QList<WId> ids;
        for (const QString &line : found.split(u'\n', Qt::SkipEmptyParts))
            ids.append(line.trimmed().toULongLong());
        return ids;
    }

    WId findMainWindow()
    {
        const QList<WId> ids = shownWindows(u"^tavik$"_s);
        for (const WId id : ids) {
            if (!isPanel(id))
                return id;
        }
        return 0;
    }

    // tavik's panels take no input and have their own sizes (tool tips are neither).
    static bool isPanel(WId id)
    {
        if (!xprop(id, {u"WM_HINTS"_s}).contains(u"Client accepts input or input focus: False"_s))
            return false;
        const QSize size = windowSize(id);
        return size == statusPanelSize || size == draftWindowSize;
    }

    QList<WId> panels()
    {
        QList<WId> ids = shownWindows(u".*"_s);
        ids.removeIf([](WId id) { return !isPanel(id); });
        return ids;
    }

    WId waitForPanel(QSize size)
    {
        WId found = 0;
        const bool shown = QTest::qWaitFor(
            [&] {
                const QList<WId> ids = panels();
                found = ids.size() == 1 && windowSize(ids.first()) == size ? ids.first() : 0;
                return found != 0;
            },
            20000);
        return shown ? found : 0;
    }

    QProcess standin;
    QString standinOutput;
    QString origin;
    QTemporaryDir home;
    QProcess program;
    QString output;
    WId mainWindow = 0;
    std::optional<PasteTargetProgram> target;
    QTimer sampleFocus;
    QSet<WId> focusSeen;
};

TEST_F(DictationAsUserX11Test, SpeechBetweenTwoPressesArrivesInTheTargetAsTheFinalText)
{
    // The clipboard is another Qt program's, with its text, HTML, image and a type of its own, as
    // an ordinary application leaves it.
    QProcess owner;
    owner.start(QStringLiteral(TAVIK_CLIPBOARD_OWNER), {});
    ASSERT_TRUE(owner.waitForReadyRead(15000));
    const std::optional<QByteArray> ownerImage = xclipRead(u"image/png"_s);
    ASSERT_TRUE(ownerImage && !ownerImage->isEmpty());
    ASSERT_NO_FATAL_FAILURE(startInDictationMode());
    PaplayClient speech(u"speech.wav"_s, u"mic_feed"_s, u"dictation speech"_s);
    ASSERT_NO_FATAL_FAILURE(waitUntilTheStartScreenSaw(speech));

    pressHotKey();
    const WId panel = waitForPanel(statusPanelSize);
    ASSERT_NE(panel, 0u) << qPrintable(log());
    EXPECT_TRUE(tavik::test::waitFor([&] {
        return log().contains(u"dictation status panel presented phase=connecting"_s);
    })) << qPrintable(log());
    ASSERT_TRUE(tavik::test::waitFor([&] { return log().contains(u"dictation recording started"_s); }))
        << qPrintable(log());

    ASSERT_TRUE(tavik::test::waitFor([&] { return stream().value_or(HeardStream{}).frames >= 5; }));
    // The waveform moves with the voice.
    const QImage before = QGuiApplication::primaryScreen()->grabWindow(panel).toImage();
    EXPECT_TRUE(
        tavik::test::waitFor([&] { return QGuiApplication::primaryScreen()->grabWindow(panel).toImage() != before; }));
    ASSERT_TRUE(tavik::test::waitFor([&] { return stream().value_or(HeardStream{}).frames >= 15; }));

    pressHotKey();
    HeardStream heard;
    ASSERT_TRUE(tavik::test::waitFor([&] { return (heard = stream().value_or(HeardStream{})).finished; }))
        << qPrintable(log());
    ASSERT_TRUE(tavik::test::waitFor([&] { return !heard.polished.isEmpty() && target->text() == heard.polished; }))
        << qPrintable(target->texts().join(u" | "_s)) << " / " << qPrintable(heard.polished);
    EXPECT_TRUE(tavik::test::waitFor([&] { return log().contains(u"dictation final paste requested"_s); }))
        << qPrintable(log());

    // The clipboard comes back a second after the paste; the panels are gone.
    EXPECT_TRUE(tavik::test::waitFor([&] { return xclipRead() == QByteArray("另一个程序复制的文字"); }));
    EXPECT_EQ(xclipRead(u"image/png"_s), ownerImage);
    EXPECT_EQ(xclipRead(u"application/x-tavik-test-owner"_s), QByteArray("\x01\x02own\x00type", 10));
    EXPECT_TRUE(tavik::test::waitFor([&] { return panels().isEmpty(); }));
    sampleFocus.stop();
    EXPECT_EQ(focusSeen, QSet<WId>{target->window()}) << "the focus never left the target";
    EXPECT_TRUE(heard.violations.isEmpty()) << qPrintable(heard.violations.join(u"; "_s));
    EXPECT_GT(heard.levelDbfs, -40.0) << "speech level, not silence: "
                                      << curl({origin + u"/dictation/_standin/dictation/streams"_s}).constData();
    EXPECT_EQ(target->texts().size(), 1) << "one paste, at the final";
}

// What a desktop's own shortcut settings would run in place of the hot key.
TEST_F(DictationAsUserX11Test, TheToggleCommandStartsAndStopsADictationAsTheHotKeyWould)
{
    ASSERT_NO_FATAL_FAILURE(startInDictationMode());
    PaplayClient speech(u"speech.wav"_s, u"mic_feed"_s, u"dictation speech"_s);
    ASSERT_NO_FATAL_FAILURE(waitUntilTheStartScreenSaw(speech));
    const auto toggle = [&] {
        QProcess command;
        command.setProcessEnvironment(program.processEnvironment());
        command.setProcessChannelMode(QProcess::MergedChannels);
        command.start(QStringLiteral(TAVIK_PROGRAM), {u"--toggle-dictation"_s});
        EXPECT_TRUE(tavik::test::waitFor([&] { return command.state() == QProcess::NotRunning; }));
        EXPECT_EQ(command.exitCode(), 0) << command.readAll().constData();
    };

    toggle();
    ASSERT_TRUE(tavik::test::waitFor([&] { return log().contains(u"dictation recording started"_s); }))
        << qPrintable(log());
    ASSERT_TRUE(tavik::test::waitFor([&] { return stream().value_or(HeardStream{}).frames >= 10; }));
    toggle();
    HeardStream heard;
    ASSERT_TRUE(tavik::test::waitFor([&] { return (heard = stream().value_or(HeardStream{})).finished; }))
        << qPrintable(log());
    EXPECT_TRUE(tavik::test::waitFor([&] { return !heard.polished.isEmpty() && target->text() == heard.polished; }))
        << qPrintable(target->texts().join(u" | "_s)) << " / " << qPrintable(heard.polished);
    EXPECT_EQ(log().count(u"dictation toggle requested by command"_s), 2) << qPrintable(log());
}

TEST_F(DictationAsUserX11Test, AServiceErrorMidwayLeavesTheUnsentTextInTheDraftWindowToCopy)
{
    script(R"({"inject":[{"after_frames":12,"message":{"type":"error","message":"替身故障"}}]})");
    ASSERT_NO_FATAL_FAILURE(startInDictationMode());
    PaplayClient speech(u"speech.wav"_s, u"mic_feed"_s, u"dictation speech"_s);
    ASSERT_NO_FATAL_FAILURE(waitUntilTheStartScreenSaw(speech));

    pressHotKey();
    ASSERT_TRUE(tavik::test::waitFor([&] { return log().contains(u"dictation recording started"_s); }))
        << qPrintable(log());

    const WId draft = waitForPanel(draftWindowSize);
    ASSERT_NE(draft, 0u) << "the draft window takes the status panel's place; log:\n" << qPrintable(log());
    EXPECT_TRUE(log().contains(u"dictation failed phase=recording error=听写服务失败：替身故障"_s))
        << qPrintable(log());
    // The stand-in goes on committing what arrives after its error; the client has stopped reading.
    const QString heard = stream().value_or(HeardStream{}).polished;
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_TRUE(target->texts().isEmpty()) << "nothing was pasted";

    clickIn(draft, draftCopyButton);
    QString copied;
    ASSERT_TRUE(tavik::test::waitFor([&] {
        copied = QString::fromUtf8(xclipRead().value_or(QByteArray()));
        return copied != u"旧的剪贴板"_s && !copied.isEmpty();
    }));
    // Exactly the unsent text: whole seconds of what the stand-in said before its error.
    EXPECT_TRUE(heard.startsWith(copied) && copied.startsWith(u"听写替身：0.0–1.0 秒"_s) && copied.endsWith(u"。"_s))
        << qPrintable(copied) << " / " << qPrintable(heard);
    EXPECT_TRUE(log().contains(u"dictation recovery text copied characters=%1"_s.arg(copied.size())))
        << qPrintable(log());
    clickIn(draft, draftCloseButton);
    EXPECT_TRUE(tavik::test::waitFor([&] { return log().contains(u"dictation session cancelled"_s); }));
    EXPECT_TRUE(tavik::test::waitFor([&] { return panels().isEmpty(); }));
    sampleFocus.stop();
    EXPECT_EQ(focusSeen, QSet<WId>{target->window()}) << "clicks on the draft window leave the target focused";
}

} // namespace
