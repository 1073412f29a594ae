#include "app/dictation/DictationPasteTarget.h"

#include "AwaitTask.h"
#include "PasteTargetProgram.h"
#include "X11TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using test::runX11Tool;

// The test program that receives pastes: one text field, reporting every change.
class TargetProgram {
public:
    TargetProgram()
    {
        m_process.start(QStringLiteral(TAVIK_PASTE_TARGET), {});
        if (m_process.waitForReadyRead(15000)) {
            const QList<QByteArray> first = m_process.readLine().trimmed().split(' ');
            if (first.size() == 2) {
                m_pid = first[0].toLongLong();
                m_window = first[1].toUInt();
            }
        }
    }
    ~TargetProgram()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    qint64 pid() const { return m_pid; }
    quint32 window() const { return m_window; }

    void activate() const
    {
        runX11Tool(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, QString::number(m_window)});
        QTest::qWait(200);
    }

    // The field's text after the last change it reported.
    QString text()
    {
        while (m_process.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(m_process.readLine()).object();
            m_text = line.value(u"text"_s).toString();
        }
        return m_text;
    }

    bool waitForText(const QString &expected)
    {
        for (int i = 0; i < 50 && text() != expected; ++i) {
            m_process.waitForReadyRead(100);
            QCoreApplication::processEvents();
        }
        return text() == expected;
    }

private:
    QProcess m_process;
    qint64 m_pid = 0;
    quint32 m_window = 0;
    QString m_text;
};

using test::xclipRead;
using test::xclipWrite;

DictationPasteTarget::ClipboardRestore pasteInto(const DictationPasteTarget &target, const QString &text)
{
    return test::awaitTask(target.paste(text, Clock::system()));
}

class PasteTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVIK_REQUIRE_X11();
        ASSERT_GT(m_target.pid(), 0) << "the paste target did not start";
        m_target.activate();
    }

    TargetProgram m_target;
};

TEST_F(PasteTargetTest, PastesIntoTheWindowInFrontAndPutsTheClipboardBack)
{
    xclipWrite("旧的剪贴板");
    const DictationPasteTarget target = DictationPasteTarget::begin();
    EXPECT_EQ(target.processID(), m_target.pid());
    EXPECT_EQ(target.windowID(), m_target.window());

    auto saved = pasteInto(target, u"今天开会。"_s);
    EXPECT_TRUE(m_target.waitForText(u"今天开会。"_s)) << m_target.text().toStdString();
    QTest::qWait(1000);
    DictationPasteTarget::restore(saved);
    EXPECT_EQ(xclipRead(), QByteArray("旧的剪贴板"));

    // An empty clipboard is empty again afterwards.
    QGuiApplication::clipboard()->clear();
    QTest::qWait(200);
    saved = pasteInto(target, u"明天发布。"_s);
    EXPECT_TRUE(m_target.waitForText(u"今天开会。明天发布。"_s)) << m_target.text().toStdString();
    QTest::qWait(1000);
    DictationPasteTarget::restore(saved);
    EXPECT_EQ(xclipRead(), std::nullopt);
}

TEST_F(PasteTargetTest, AnotherProgramWritingWithinTheSecondKeepsItsContents)
{
    xclipWrite("旧的剪贴板");
    const DictationPasteTarget target = DictationPasteTarget::begin();
    const auto saved = pasteInto(target, u"今天开会。"_s);
    ASSERT_TRUE(m_target.waitForText(u"今天开会。"_s));
    xclipWrite("新复制的内容");
    try {
        DictationPasteTarget::restore(saved);
        ADD_FAILURE() << "restored over another program's contents";
    } catch (const PasteError &error) {
        EXPECT_EQ(error.kind(), PasteError::Case::clipboardChanged);
    }
    EXPECT_EQ(xclipRead(), QByteArray("新复制的内容"));
}

TEST_F(PasteTargetTest, FocusThatMovedStopsThePasteAndRestoresTheClipboard)
{
    xclipWrite("旧的剪贴板");
    const DictationPasteTarget target = DictationPasteTarget::begin();
    TargetProgram other;
    other.activate();
    try {
        pasteInto(target, u"今天开会。"_s);
        ADD_FAILURE() << "pasted into another window";
    } catch (const PasteError &error) {
        EXPECT_EQ(error.kind(), PasteError::Case::targetChanged);
    }
    QTest::qWait(500);
    EXPECT_EQ(other.text(), QString());
    EXPECT_EQ(m_target.text(), QString());
    EXPECT_EQ(xclipRead(), QByteArray("旧的剪贴板"));
}

TEST_F(PasteTargetTest, HeldModifiersAreWaitedOutSoThatAPlainCtrlVArrives)
{
    const DictationPasteTarget target = DictationPasteTarget::begin();
    runX11Tool(u"xdotool"_s, {u"keydown"_s, u"ctrl+alt"_s});
    QProcess release;
    release.start(u"sh"_s, {u"-c"_s, u"sleep 0.4; xdotool keyup ctrl+alt"_s});
    const auto saved = pasteInto(target, u"按住也能粘贴"_s);
    release.waitForFinished(5000);
    EXPECT_TRUE(m_target.waitForText(u"按住也能粘贴"_s)) << m_target.text().toStdString();
    QTest::qWait(1000);
    DictationPasteTarget::restore(saved);
}

TEST_F(PasteTargetTest, TavikInFrontIsNoTarget)
{
    QWindow own;
    own.resize(200, 100);
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    runX11Tool(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, QString::number(own.winId())});
    QTest::qWait(200);
    try {
        DictationPasteTarget::begin();
        ADD_FAILURE() << "tavik's own window taken as the target";
    } catch (const PasteError &error) {
        EXPECT_EQ(error.description(), u"请先切换到要输入文字的软件，再按听写快捷键。"_s);
    }
}

} // namespace
