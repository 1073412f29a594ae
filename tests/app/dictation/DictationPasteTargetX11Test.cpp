#include "app/dictation/ClipboardCopyDelivery.h"
#include "app/dictation/DictationPasteTarget.h"

#include "AwaitTask.h"
#include "PasteTargetProgram.h"
#include "WaitFor.h"
#include "X11TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using test::runX11Tool;

// The test program that receives pastes: one text field, reporting every change.
class TargetProgram {
public:
    explicit TargetProgram(const QString &program = QStringLiteral(TAVIK_PASTE_TARGET),
                           const QStringList &arguments = {})
    {
        m_process.start(program, arguments);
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

// A Tk program with one text field: Tk sets no _NET_WM_PID on its windows.
TargetProgram tkProgram(const QStringList &arguments = {})
{
    return TargetProgram(u"wish"_s, QStringList{QStringLiteral(TAVIK_TK_TARGET), u"--"_s} + arguments);
}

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

// What another program left on the clipboard, as any program reading it sees it: every target
// with its bytes but the selection protocol's own and the drawables of the owner's (a Qt program
// offers an image as a BITMAP and PIXMAP too).
QMap<QString, QByteArray> clipboardContents()
{
    static const QStringList protocolTargets{u"TARGETS"_s,      u"MULTIPLE"_s, u"TIMESTAMP"_s,
                                             u"SAVE_TARGETS"_s, u"BITMAP"_s,   u"PIXMAP"_s};
    QMap<QString, QByteArray> contents;
    const std::optional<QByteArray> targets = xclipRead(u"TARGETS"_s);
    if (!targets)
        return contents;
    for (const QByteArray &line : targets->split('\n')) {
        const QString target = QString::fromLatin1(line.trimmed());
        if (target.isEmpty() || protocolTargets.contains(target))
            continue;
        contents.insert(target, xclipRead(target).value_or("(unreadable)"));
    }
    return contents;
}

struct PreviousOwnerRow {
    const char *name;
    // Leaves the clipboard with another program (or with nobody); what it returns runs as long as
    // the clipboard must stay that program's.
    std::function<std::shared_ptr<void>()> take;
};

void PrintTo(const PreviousOwnerRow &row, std::ostream *out)
{
    *out << row.name;
}

class PreviousOwnerTest : public PasteTargetTest, public ::testing::WithParamInterface<PreviousOwnerRow> {};

// The text arrives, and whatever the clipboard held before comes back in every one of its formats.
TEST_P(PreviousOwnerTest, APasteGivesBackEveryFormatOfThePreviousContents)
{
    const std::shared_ptr<void> owner = GetParam().take();
    m_target.activate();
    const QMap<QString, QByteArray> before = clipboardContents();
    if (std::string(GetParam().name) != "nobody") {
        ASSERT_FALSE(before.isEmpty()) << "the previous owner holds nothing";
    }

    const DictationPasteTarget target = DictationPasteTarget::begin();
    DictationPasteTarget::ClipboardRestore saved;
    try {
        saved = pasteInto(target, u"今天开会。"_s);
    } catch (const PasteError &error) {
        FAIL() << error.description().toStdString();
    }
    ASSERT_TRUE(m_target.waitForText(u"今天开会。"_s)) << m_target.text().toStdString();
    DictationPasteTarget::restore(saved);

    const QMap<QString, QByteArray> after = clipboardContents();
    for (auto format = before.begin(); format != before.end(); ++format) {
        const QByteArray restored = after.value(format.key(), "(missing)");
        if (format.key().startsWith(u"image/"_s) && restored != format.value()) {
            // Qt encodes an image anew for each read, and some of its writers leave padding unset:
            // two reads of one image may differ in their bytes, never in their pixels.
            const QImage was = QImage::fromData(format.value()).convertToFormat(QImage::Format_ARGB32);
            const QImage is = QImage::fromData(restored).convertToFormat(QImage::Format_ARGB32);
            EXPECT_TRUE(!is.isNull() && is == was) << format.key().toStdString();
            continue;
        }
        EXPECT_EQ(restored, format.value()) << format.key().toStdString();
    }
    if (before.isEmpty()) {
        EXPECT_EQ(xclipRead(), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, PreviousOwnerTest,
                         ::testing::Values(PreviousOwnerRow{"xclip",
                                                            [] {
                                                                xclipWrite("旧的剪贴板");
                                                                return std::shared_ptr<void>();
                                                            }},
                                           PreviousOwnerRow{"qtProgram",
                                                            [] {
                                                                auto owner = std::make_shared<QProcess>();
                                                                owner->start(QStringLiteral(TAVIK_CLIPBOARD_OWNER), {});
                                                                owner->waitForReadyRead(15000);
                                                                return std::shared_ptr<void>(owner, owner.get());
                                                            }},
                                           PreviousOwnerRow{"tkProgram",
                                                            [] {
                                                                auto owner = std::make_shared<TargetProgram>(
                                                                    u"wish"_s,
                                                                    QStringList{QStringLiteral(TAVIK_TK_TARGET),
                                                                                u"--"_s, u"--own-clipboard"_s,
                                                                                u"Tk 程序复制的文字"_s});
                                                                return std::shared_ptr<void>(owner, owner.get());
                                                            }},
                                           PreviousOwnerRow{"nobody",
                                                            [] {
                                                                QGuiApplication::clipboard()->clear();
                                                                QTest::qWait(200);
                                                                return std::shared_ptr<void>();
                                                            }}),
                         [](const ::testing::TestParamInfo<PreviousOwnerRow> &info) {
                             return std::string(info.param.name);
                         });

// Tk, like programs shown from another machine, names no process on its window: the text still
// goes to that window, and the X server tells which local program it belongs to.
TEST_F(PasteTargetTest, AWindowThatNamesNoProcessReceivesTheText)
{
    TargetProgram tk = tkProgram();
    ASSERT_GT(tk.pid(), 0) << "the Tk target did not start";
    tk.activate();
    ASSERT_FALSE(test::xprop(tk.window(), {u"_NET_WM_PID"_s}).contains(u"= "_s));

    const DictationPasteTarget target = DictationPasteTarget::begin();
    EXPECT_EQ(target.windowID(), tk.window());
    EXPECT_EQ(target.processID(), tk.pid());
    const auto saved = pasteInto(target, u"没有进程号的窗口"_s);
    EXPECT_TRUE(tk.waitForText(u"没有进程号的窗口"_s)) << tk.text().toStdString();
    DictationPasteTarget::restore(saved);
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

// The draft window's "复制未发送文字" within the second after a paste is the user's copy too.
TEST_F(PasteTargetTest, ACopyMadeInTavikWithinTheSecondIsKept)
{
    xclipWrite("旧的剪贴板");
    const DictationPasteTarget target = DictationPasteTarget::begin();
    const auto saved = pasteInto(target, u"今天开会。"_s);
    ASSERT_TRUE(m_target.waitForText(u"今天开会。"_s));
    copyToClipboard(u"未发送的文字"_s);
    try {
        DictationPasteTarget::restore(saved);
        ADD_FAILURE() << "restored over tavik's own copy";
    } catch (const PasteError &error) {
        EXPECT_EQ(error.kind(), PasteError::Case::clipboardChanged);
    }
    EXPECT_EQ(xclipRead(), QByteArray("未发送的文字"));

    // Any other write of tavik's (one that does not empty the clipboard first) counts the same.
    const auto again = pasteInto(target, u"明天发布。"_s);
    ASSERT_TRUE(m_target.waitForText(u"今天开会。明天发布。"_s));
    QGuiApplication::clipboard()->setText(u"tavik 里复制的"_s);
    try {
        DictationPasteTarget::restore(again);
        ADD_FAILURE() << "restored over tavik's own copy";
    } catch (const PasteError &error) {
        EXPECT_EQ(error.kind(), PasteError::Case::clipboardChanged);
    }
    EXPECT_EQ(xclipRead(), QByteArray("tavik 里复制的"));
}

TEST_F(PasteTargetTest, FocusThatMovedStopsThePasteAndRestoresTheClipboard)
{
    xclipWrite("旧的剪贴板");
    const DictationPasteTarget target = DictationPasteTarget::begin();
    TargetProgram other;
    m_target.activate();
    // The focus moves while the paste waits for a held key, after the text is on the clipboard.
    runX11Tool(u"xdotool"_s, {u"keydown"_s, u"ctrl"_s});
    auto pasting = target.paste(u"今天开会。"_s, Clock::system());
    other.activate();
    EXPECT_EQ(xclipRead(), QByteArray("今天开会。"));
    runX11Tool(u"xdotool"_s, {u"keyup"_s, u"ctrl"_s});
    try {
        test::awaitTask(std::move(pasting));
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

// Keys held past the wait: no Ctrl+Alt+V goes out, the paste fails and the clipboard comes back.
TEST_F(PasteTargetTest, AModifierStillHeldAfterTheWaitFailsThePaste)
{
    xclipWrite("旧的剪贴板");
    const DictationPasteTarget target = DictationPasteTarget::begin();
    runX11Tool(u"xdotool"_s, {u"keydown"_s, u"ctrl+alt"_s});
    std::optional<PasteError> failure;
    try {
        pasteInto(target, u"不该发出的粘贴"_s);
    } catch (const PasteError &error) {
        failure = error;
    }
    runX11Tool(u"xdotool"_s, {u"keyup"_s, u"ctrl+alt"_s});
    ASSERT_TRUE(failure) << "pasted with the modifiers down";
    EXPECT_EQ(failure->kind(), PasteError::Case::modifierHeld);
    EXPECT_EQ(xclipRead(), QByteArray("旧的剪贴板"));
    EXPECT_EQ(m_target.text(), QString());
}

// A cancel or a new dictation while the paste waits for released keys: nothing is pasted, though
// the paste was still wanted when it began.
TEST_F(PasteTargetTest, APasteNoLongerWantedAfterTheWaitIsNotSent)
{
    xclipWrite("旧的剪贴板");
    const DictationPasteTarget target = DictationPasteTarget::begin();
    runX11Tool(u"xdotool"_s, {u"keydown"_s, u"ctrl"_s});
    bool wanted = true;
    auto pasting = target.paste(u"已取消的听写"_s, Clock::system(), {.isCurrent = [&wanted] { return wanted; }});
    // The text is on the clipboard: the paste waits for the key.
    ASSERT_EQ(xclipRead(), QByteArray("已取消的听写"));
    wanted = false;
    runX11Tool(u"xdotool"_s, {u"keyup"_s, u"ctrl"_s});
    try {
        test::awaitTask(std::move(pasting));
        ADD_FAILURE() << "pasted for a dictation that was over";
    } catch (const PasteError &error) {
        EXPECT_EQ(error.kind(), PasteError::Case::superseded);
    }
    EXPECT_EQ(xclipRead(), QByteArray("旧的剪贴板"));
    EXPECT_EQ(m_target.text(), QString());
}

struct OfferedImageRow {
    const char *name;
    QString target;
    QByteArray data;
    // Whether the clipboard offers it again after the paste, under the same target.
    bool offeredBack;
};

void PrintTo(const OfferedImageRow &row, std::ostream *out)
{
    *out << row.name;
}

class OfferedImageTest : public PasteTargetTest, public ::testing::WithParamInterface<OfferedImageRow> {};

// Qt reads another program's PIXMAP target under the name "image/ppm": the owner's drawable id is
// not an image to give back, while a target that is really named "image/ppm" is one.
TEST_P(OfferedImageTest, OnlyAnImageThatIsContentComesBack)
{
    const OfferedImageRow &row = GetParam();
    xclipWrite(row.data, row.target);
    const DictationPasteTarget target = DictationPasteTarget::begin();
    const auto saved = pasteInto(target, u"今天开会。"_s);
    ASSERT_TRUE(m_target.waitForText(u"今天开会。"_s)) << m_target.text().toStdString();
    DictationPasteTarget::restore(saved);

    const QByteArrayList offered = xclipRead(u"TARGETS"_s).value_or(QByteArray()).split('\n');
    if (row.offeredBack) {
        EXPECT_EQ(xclipRead(row.target), row.data);
    } else {
        EXPECT_FALSE(offered.contains("PIXMAP")) << offered.join(' ').constData();
        EXPECT_FALSE(offered.contains("image/ppm")) << offered.join(' ').constData();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, OfferedImageTest,
    ::testing::Values(OfferedImageRow{"drawable", u"PIXMAP"_s, QByteArray("\x01\x00\x40\x00", 4), false},
                      OfferedImageRow{"portablePixmap", u"image/ppm"_s, QByteArray("P6\n1 1\n255\n\xff\x00\x00", 14),
                                      true}),
    [](const ::testing::TestParamInfo<OfferedImageRow> &info) { return std::string(info.param.name); });

TEST_F(PasteTargetTest, TavikInFrontIsNoTarget)
{
    QWindow own;
    own.resize(200, 100);
    own.show();
    ASSERT_TRUE(tavik::test::waitForExposed(&own));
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
