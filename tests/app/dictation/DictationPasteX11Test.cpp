#include "app/dictation/ClipboardCopyDelivery.h"
#include "app/dictation/DictationController.h"
#include "app/settings/BackendSettings.h"

#include "AwaitTask.h"
#include "DictationFixture.h"
#include "PasteTargetProgram.h"
#include "StandinBackend.h"
#include "StandinDictation.h"
#include "StandinDictationGateway.h"
#include "WaitUntil.h"
#include "X11TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using Phase = DictationController::Phase;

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
    ASSERT_TRUE(test::waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; },
                                20000));
    ASSERT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();

    ASSERT_TRUE(test::waitUntil([&] { return target.texts().value(target.texts().size() - 1) == controller.polished(); }, 5000))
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
        return DictationCommit{CancelToken(), text, 1,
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

} // namespace
