#include "app/dictation/ClipboardCopyDelivery.h"
#include "app/dictation/DictationController.h"
#include "app/settings/BackendSettings.h"

#include "AwaitTask.h"
#include "DictationFixture.h"
#include "LogCapture.h"
#include "PasteTargetProgram.h"
#include "StandinBackend.h"
#include "StandinDictation.h"
#include "StandinDictationGateway.h"
#include "WaitUntil.h"
#include "X11TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using Phase = DictationController::Phase;
using namespace std::chrono_literals;

namespace {

TEST(DictationPasteX11Test, EachSegmentThenTheRestAtTheFinalArriveOnceInOrderAndTheClipboardComesBack)
{
    TAVIK_REQUIRE_X11();
    standin::StandinBackend backend;
    standin::StandinDictation dictation;
    standin::mountDictationGateway(backend, dictation);
    ASSERT_TRUE(backend.listen());

    QTemporaryDir folder;
    test::FakeVault vault;
    BackendSettings settings(folder.filePath(u"tavik.conf"_s), std::make_unique<test::FakeCredentialStore>(vault),
                             BackendSettings::Storage::persistent);
    test::awaitTask(settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct));
    auto microphone = std::make_unique<test::FakeMicCaptureSource>();
    test::FakeMicCaptureSource &mic = *microphone;
    DictationControllerParts parts;
    parts.microphone = std::move(microphone);
    parts.preferencesPath = folder.filePath(u"tavik.conf"_s);
    DictationController controller(settings, std::move(parts));

    test::PasteTargetProgram target;
    test::xclipWrite("旧的剪贴板");

    test::awaitTask(controller.start(u"fake-mic"_s), std::chrono::seconds(20));
    ASSERT_EQ(controller.phase(), Phase::recording) << controller.errorMessageText().toStdString();
    // Speech, a pause longer than the quiet period (the first segment is pasted then), more speech.
    for (int seq = 1; seq <= 12 && controller.phase() == Phase::recording; ++seq) {
        mic.chunk(test::dictationChunk(seq, 3000));
        QTest::qWait(seq == 6 ? 2500 : 200);
    }
    test::awaitTask(controller.stop());
    ASSERT_TRUE(test::waitUntil(
        [&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; }, 20000));
    ASSERT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();

    ASSERT_TRUE(
        test::waitUntil([&] { return target.texts().value(target.texts().size() - 1) == controller.polished(); }, 5000))
        << target.texts().join(u" | "_s).toStdString() << " / " << controller.polished().toStdString();
    const QStringList texts = target.texts();
    // Pasted while recording, then the rest: the field only ever grows by whole pastes.
    EXPECT_GE(texts.size(), 2);
    EXPECT_TRUE(texts.first().startsWith(u"听写替身：0.0–1.0 秒"_s)) << texts.first().toStdString();
    for (qsizetype i = 1; i < texts.size(); ++i)
        EXPECT_TRUE(texts[i].startsWith(texts[i - 1])) << texts[i].toStdString();
    EXPECT_EQ(test::xclipRead(), QByteArray("旧的剪贴板"));
}

// The copy where no keystroke reaches another program, on the real clipboard of the X server (as
// under XWayland); a Wayland compositor cannot be started here, so its focus rule is tested
// through the seam in the Wayland test.
TEST(DictationPasteX11Test, ACopiedFinalIsCalledCopiedOnlyWhileTheClipboardHoldsIt)
{
    TAVIK_REQUIRE_X11();
    const QString text = u"听写结果：周五下午三点开会。"_s;
    QStringList notices;
    QStringList failures;
    const auto commit = [&] {
        return DictationCommit{
            CancelToken(), text, 1,
            [&failures](const std::exception &error) { failures << QString::fromUtf8(error.what()); },
            [&notices](const QString &notice) { notices << notice; }};
    };

    ClipboardCopyDelivery delivery;
    test::awaitTask(delivery.commitAvailable(commit()));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u" | "_s).toStdString();
    EXPECT_EQ(notices, QStringList{ClipboardCopyDelivery::copiedNotice});
    EXPECT_EQ(test::xclipRead(), text.toUtf8()) << "another program pastes the text";

    // Another program copies: tavik's copy no longer holds, and it knows.
    test::xclipWrite("另一个程序复制的文字");
    EXPECT_TRUE(test::waitUntil([&] { return !clipboardHolds(text); }, 5000));

    // It copies right after tavik did, before tavik looked again: the notice does not claim the copy.
    notices.clear();
    ClipboardCopyDelivery overtaken([](const QString &copied) {
        copyToClipboard(copied);
        test::xclipWrite("另一个程序复制的文字");
        test::waitUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 5000);
    });
    test::awaitTask(overtaken.commitAvailable(commit()));
    EXPECT_EQ(notices, QStringList{ClipboardCopyDelivery::unconfirmedNotice});
    EXPECT_EQ(test::xclipRead(), QByteArray("另一个程序复制的文字"));
}

QByteArray serviceEvent(const QJsonObject &event)
{
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

QByteArray readyEvent()
{
    return serviceEvent({{u"type"_s, u"ready"_s}, {u"protocol"_s, 2}});
}

QByteArray finalEvent(const QString &committed)
{
    return serviceEvent({{u"type"_s, u"final"_s}, {u"revision"_s, 1}, {u"raw"_s, u""_s}, {u"committed"_s, committed}});
}

void sendKeys(const QStringList &arguments)
{
    test::runX11Tool(u"xdotool"_s, arguments);
}

// The controller pasting into the target program in front, against a scripted service, on a clock
// that moves only when the test says: what the keys do between two steps of the paste's wait is
// the test's to choose.
class ControllerPasteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVIK_REQUIRE_X11();
        test::DictationFixture::Options options;
        options.transport = network.factory();
        options.clock = &clock;
        options.productDelivery = true;
        fixture = std::make_unique<test::DictationFixture>(std::move(options));
        target.emplace();
        test::xclipWrite("旧的剪贴板");
    }

    void TearDown() override
    {
        // Cancelled sleepers resume from the event loop, and must find their clock.
        fixture.reset();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
    }

    DictationController &controller() { return *fixture->controller; }

    void startRecording()
    {
        network.push(readyEvent());
        test::awaitTask(controller().start(u"fake-mic"_s));
        ASSERT_EQ(controller().phase(), Phase::recording) << controller().errorMessageText().toStdString();
    }

    // Moves the clock on by the paste's own steps until `condition` holds.
    bool advanceUntil(const std::function<bool()> &condition)
    {
        return test::waitUntil([&] {
            clock.advance(20ms);
            return condition();
        });
    }

    // Moves the clock on until the target shows `text`, standing still from each Ctrl+V until the
    // target has read the clipboard: the hold that gives the clipboard back runs on this clock, and
    // a loaded target reads late. `answered`: the pastes the target has shown already.
    bool advanceUntilTheTargetShows(const QString &text, qsizetype answered = 0)
    {
        QString shown = target->text();
        return test::waitUntil([&] {
            if (target->text() == text)
                return true;
            const qsizetype posted = log.lines().filter(u"dictation paste shortcut posted"_s).size();
            if (target->text() != shown) {
                shown = target->text();
                answered = posted;
            }
            if (posted <= answered)
                clock.advance(20ms);
            return false;
        });
    }

    test::LogCapture log;
    VirtualClock clock;
    test::FakeDictationNetwork network;
    std::unique_ptr<test::DictationFixture> fixture;
    std::optional<test::PasteTargetProgram> target;
};

// The user cancels while the final's paste holds the clipboard and dictates again at once: the
// new paste waits for the clipboard to come back, so that it saves and gives back the user's own.
TEST_F(ControllerPasteTest, ANewDictationWithinTheFinalsHoldPastesOnlyOnceTheClipboardCameBack)
{
    startRecording();
    network.push(finalEvent(u"第一次。"_s));
    ASSERT_TRUE(test::waitUntil([&] { return target->text() == u"第一次。"_s; })) << target->text().toStdString();
    controller().cancel();
    startRecording();
    network.push(finalEvent(u"第二次。"_s));

    ASSERT_TRUE(advanceUntilTheTargetShows(u"第一次。第二次。"_s, 1)) << target->text().toStdString();
    ASSERT_TRUE(advanceUntil(
        [&] { return controller().phase() != Phase::recording && controller().phase() != Phase::processing; }));
    EXPECT_EQ(controller().phase(), Phase::ready) << controller().errorMessageText().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return target->text() == u"第一次。第二次。"_s; }))
        << target->text().toStdString();
    EXPECT_EQ(test::xclipRead(), QByteArray("旧的剪贴板"));
}

struct HotKeyReleaseRow {
    const char *name;
    // The keys let go, one group after another, while the final's paste waits; the clock moves
    // on by a step of that wait after each.
    QStringList releases;
    bool pasted;
};

void PrintTo(const HotKeyReleaseRow &row, std::ostream *out)
{
    *out << row.name;
}

class HotKeyReleaseTest : public ControllerPasteTest, public ::testing::WithParamInterface<HotKeyReleaseRow> {};

// The stop comes from the hot key, whose grab holds the keyboard until its own key is up: a Ctrl+V
// before then would reach tavik, not the target. The final's text arrives once every key is up, or
// stays in the draft window when the key is held past the wait.
TEST_P(HotKeyReleaseTest, TheFinalArrivesOrWaitsInTheDraftWindow)
{
    const HotKeyReleaseRow &row = GetParam();
    const QString text = u"周五下午三点开会。"_s;
    controller().activateShortcut();
    ASSERT_TRUE(controller().isShortcutActive());
    network.push(readyEvent());
    sendKeys({u"key"_s, u"ctrl+alt+l"_s});
    ASSERT_TRUE(test::waitUntil([&] { return controller().phase() == Phase::recording; }))
        << controller().phaseName().toStdString() << " " << controller().errorMessageText().toStdString();

    sendKeys({u"keydown"_s, u"ctrl+alt+l"_s});
    const auto releaseAll = qScopeGuard([] { sendKeys({u"keyup"_s, u"ctrl+alt+l"_s}); });
    ASSERT_TRUE(test::waitUntil([&] { return controller().phase() == Phase::processing; }));
    network.push(finalEvent(text));
    // On the clipboard: the paste waits for the keys.
    ASSERT_TRUE(test::waitUntil([&] { return test::xclipRead() == text.toUtf8(); }));
    for (const QString &keys : row.releases) {
        sendKeys({u"keyup"_s, keys});
        clock.advance(20ms);
    }

    if (row.pasted)
        ASSERT_TRUE(advanceUntilTheTargetShows(text)) << target->text().toStdString();
    ASSERT_TRUE(
        advanceUntil([&] { return controller().phase() == Phase::ready || controller().phase() == Phase::failed; }));
    if (row.pasted) {
        EXPECT_EQ(controller().phase(), Phase::ready) << controller().errorMessageText().toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return target->text() == text; })) << target->text().toStdString();
    } else {
        EXPECT_EQ(controller().phase(), Phase::failed);
        EXPECT_EQ(controller().errorMessageText(),
                  u"听写快捷键一直按着，未发送粘贴快捷键，自动粘贴已停止；可复制尚未提交的文字。"_s);
        EXPECT_TRUE(fixture->panels->calls.contains(u"draft"_s));
        EXPECT_EQ(controller().recoveryText(), text);
        EXPECT_EQ(target->text(), QString());
    }
    EXPECT_EQ(test::xclipRead(), QByteArray("旧的剪贴板"));
}

INSTANTIATE_TEST_SUITE_P(Releases, HotKeyReleaseTest,
                         ::testing::Values(HotKeyReleaseRow{"modifiersBeforeTheKey", {u"ctrl+alt"_s, u"l"_s}, true},
                                           HotKeyReleaseRow{"theKeyBeforeTheModifiers", {u"l"_s, u"ctrl+alt"_s}, true},
                                           HotKeyReleaseRow{"theKeyHeldPastTheWait", {u"ctrl+alt"_s}, false}),
                         [](const ::testing::TestParamInfo<HotKeyReleaseRow> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
