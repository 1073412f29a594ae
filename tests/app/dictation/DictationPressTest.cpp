// What a press of the hot key (or the toggle command, which says it to the user) comes to in each
// state of the dictation.
#include "DictationFixture.h"
#include "WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;
using Phase = DictationController::Phase;

namespace {

// Each test drives one controller against a scripted network and a clock that moves only when told
// to. The network and the clock are declared before the fixture because its constructor takes
// both; members are built in declaration order and destroyed in reverse, so both also outlive it.
class DictationPressTest : public ::testing::Test {
protected:
    DictationPressTest() : fixture({network.factory(), &clock}) {}
    ~DictationPressTest() override
    {
        // The controller goes first, then the event loop turns while network and clock still
        // exist, so work that resumes during the teardown finds them alive.
        fixture.controller.reset();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // Waits for the whole press, including any start it causes; a test that needs a press still
    // pending calls handleShortcutPress() itself.
    DictationPressOutcome press() { return awaitTask(fixture.controller->handleShortcutPress()); }

    FakeDictationNetwork network;
    VirtualClock clock;
    DictationFixture fixture;
};

void expectOutcome(const DictationPressOutcome &outcome, bool acted, const QString &message)
{
    EXPECT_EQ(outcome.acted, acted) << outcome.message.toStdString();
    EXPECT_EQ(outcome.message, message);
}

TEST_F(DictationPressTest, APressSaysWhetherItStartedOrStoppedADictationOrWhyNot)
{
    DictationController &controller = *fixture.controller;
    expectOutcome(press(), false, u"tavik 还没有准备好听写"_s);
    controller.activateShortcut();

    fixture.startGate.open = false;
    expectOutcome(press(), false, u"开始界面选的是会议模式，请先切换到听写模式"_s);
    EXPECT_EQ(controller.phase(), Phase::idle);

    fixture.startGate.open = true;
    // Queued before the press, since press() returns only once the start has its handshake answer.
    network.push(R"({"type":"ready","protocol":2})");
    expectOutcome(press(), true, u"已开始听写"_s);
    EXPECT_EQ(controller.phase(), Phase::recording);
    expectOutcome(press(), true, u"已结束录音，正在整理文字"_s);
    EXPECT_EQ(controller.phase(), Phase::processing);
    expectOutcome(press(), false, u"上一段听写正在整理，请稍候"_s);
    controller.cancel();

    // A start that fails says why.
    network.healthBody({}, 503);
    expectOutcome(press(), false, u"听写未能开始：听写服务健康检查失败（HTTP 503）"_s);
    EXPECT_EQ(controller.phase(), Phase::failed);
}

// The user's second press while the stream still opens ends the recording; it starts nothing.
TEST_F(DictationPressTest, APressWhileTheStartConnectsStopsTheRecordingAndStartsNothingMore)
{
    DictationController &controller = *fixture.controller;
    controller.activateShortcut();
    // Keeps the socket from finishing its opening, so the first press stays pending; awaiting it
    // here would block the test.
    network.state->holdOpen = true;
    auto first = controller.handleShortcutPress();
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::connecting && network.state->sockets == 1; }));
    ASSERT_TRUE(fixture.mic->running);
    expectOutcome(press(), true, u"已结束录音，正在整理文字"_s);
    EXPECT_FALSE(fixture.mic->running);
    EXPECT_EQ(controller.phase(), Phase::processing);
    EXPECT_EQ(network.state->sockets, 1);
    controller.cancel();
    // The first press resolves only after the cancel, and reports that it did not act.
    expectOutcome(awaitTask(std::move(first)), false, u"听写已取消"_s);
}

} // namespace
