// tavik-demo-grab as the demo pictures use it: one running process, asked line by line, on the
// test command's X server.
#include "WaitFor.h"
#include "X11TestSupport.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tavik::test {
namespace {

// Red on the left half, blue on the right: a picture read with the wrong pixel layout or from the
// wrong place shows other colours or another order.
class TwoColourWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(0, 0, width() / 2, height(), QColor(200, 30, 40));
        painter.fillRect(width() / 2, 0, width() - width() / 2, height(), QColor(20, 60, 220));
    }
};

class DemoGrabX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVIK_REQUIRE_X11();
        ASSERT_TRUE(m_folder.isValid());
        m_log.setFileName(m_folder.filePath(QStringLiteral("program.log")));
        ASSERT_TRUE(m_log.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        m_grab.start(QStringLiteral(TAVIK_DEMO_GRAB_PATH), {m_log.fileName()});
        ASSERT_TRUE(m_grab.waitForStarted(10000));
    }

    void TearDown() override
    {
        m_grab.closeWriteChannel();
        m_grab.waitForFinished(10000);
    }

    QString ask(const QString &command)
    {
        m_grab.write(command.toUtf8() + '\n');
        while (!m_grab.canReadLine() && m_grab.waitForReadyRead(20000)) {
        }
        return QString::fromUtf8(m_grab.readLine()).trimmed();
    }

    void append(const QByteArray &text) { ASSERT_EQ(m_log.write(text), text.size()); }

    QString file(const QString &name) const { return m_folder.filePath(name); }

    QTemporaryDir m_folder;
    QFile m_log;
    QProcess m_grab;
};

TEST_F(DemoGrabX11Test, ReadsTheTitledWindowAsShownAndTheWholeScreen)
{
    TwoColourWindow window;
    window.setTitle(QStringLiteral("取景 sample"));
    window.setGeometry(100, 100, 120, 60);
    window.show();
    ASSERT_TRUE(tavik::test::waitForExposed(&window));
    QTest::qWait(300);

    EXPECT_EQ(ask(QStringLiteral("grab window 取景.sample ") + file(QStringLiteral("a b.png"))), u"saved 2");
    const QImage picture(file(QStringLiteral("a b.png")));
    ASSERT_EQ(picture.size(), QSize(120, 60));
    EXPECT_EQ(picture.pixelColor(10, 30), QColor(200, 30, 40));
    EXPECT_EQ(picture.pixelColor(110, 30), QColor(20, 60, 220));

    // The title must match whole, and a window that is not mapped is not there.
    EXPECT_EQ(ask(QStringLiteral("grab window 取景 ") + file(QStringLiteral("part.png"))), u"missing");
    window.hide();
    QTest::qWait(300);
    EXPECT_EQ(ask(QStringLiteral("grab window 取景.sample ") + file(QStringLiteral("hidden.png"))), u"missing");

    EXPECT_TRUE(ask(QStringLiteral("grab screen ") + file(QStringLiteral("screen.png"))).startsWith(u"saved "));
    EXPECT_FALSE(QImage(file(QStringLiteral("screen.png"))).isNull());
    EXPECT_TRUE(ask(QStringLiteral("grab nothing")).startsWith(u"failed "));
}

TEST_F(DemoGrabX11Test, WaitsForWholeLinesAfterTheGivenOne)
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    append("marker one\nother\nmarker two");
    EXPECT_EQ(ask(u"wait %1 0 5 marker"_s.arg(self)), u"found 1");
    // A line still being written is not there yet; it counts once its newline comes.
    EXPECT_EQ(ask(u"wait %1 1 0.3 marker"_s.arg(self)), u"timeout");
    QTimer::singleShot(200, [this] { append(" done\n"); });
    m_grab.write(u"wait %1 1 10 ^marker.two.done$\n"_s.arg(self).toUtf8());
    ASSERT_TRUE(tavik::test::waitFor([this] { return m_grab.canReadLine(); }));
    EXPECT_EQ(QString::fromUtf8(m_grab.readLine()).trimmed(), u"found 3");

    // A process that is gone ends the wait, after a last look at its log.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForStarted(10000));
    const QString dead = QString::number(gone.processId());
    ASSERT_TRUE(gone.waitForFinished(10000));
    EXPECT_EQ(ask(u"wait %1 0 10 no.such.line"_s.arg(dead)), u"ended");
    EXPECT_EQ(ask(u"wait %1 2 10 marker"_s.arg(dead)), u"found 3");
}

} // namespace
} // namespace tavik::test
