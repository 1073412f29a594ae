#include "app/feedback/FeedbackFormController.h"

#include "SolidPng.h"
#include "ViewFixture.h"
#include "WaitFor.h"
#include "WaitUntil.h"
#include "X11TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The thumbnails' textures stay with the scene graph of the window, which never frees them at exit.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6Quick.so\nleak:libQt6Gui.so\nleak:ExternalRefCountData::getAndRef\n";
}

namespace tavik {
namespace {

// The form on the test X server, fed by the X clipboard as another program (xclip) offers it.
class FeedbackPasteX11Test : public test::ViewFixture {
protected:
    // Drawn in software: the GL driver, unloaded at exit, would leave allocations nobody can name.
    FeedbackPasteX11Test() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
    ~FeedbackPasteX11Test() override
    {
        if (m_clipboardOwner.state() != QProcess::NotRunning) {
            m_clipboardOwner.kill();
            m_clipboardOwner.waitForFinished(5000);
        }
    }

    // xclip stays in the foreground (-quiet) and owns the clipboard until it is ended.
    void offer(const QString &type, const QByteArray &data)
    {
        if (m_clipboardOwner.state() != QProcess::NotRunning) {
            m_clipboardOwner.kill();
            m_clipboardOwner.waitForFinished(5000);
        }
        m_clipboardOwner.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, type});
        ASSERT_TRUE(m_clipboardOwner.waitForStarted(5000));
        m_clipboardOwner.write(data);
        m_clipboardOwner.closeWriteChannel();
        // Owned once another client can read it back.
        ASSERT_TRUE(test::waitUntil([&] {
            return !test::runX11Tool(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, u"TARGETS"_s})
                        .isEmpty();
        }));
    }

    QProcess m_clipboardOwner;
};

TEST_F(FeedbackPasteX11Test, AScreenshotOnTheXClipboardBecomesAnImageAndTextStillPastes)
{
    TAVIK_REQUIRE_X11();
    ASSERT_NE(load(u"FeedbackForm { objectName: \"feedbackForm\"; anchors.fill: parent }"_s), nullptr);
    m_window->resize(560, 600);
    m_window->requestActivate();
    ASSERT_TRUE(tavik::test::waitForExposed(m_window.get()));
    auto *form = qvariant_cast<FeedbackFormController *>(property(u"feedbackForm"_s, "form"));
    ASSERT_NE(form, nullptr);
    QQuickItem *editor = find(u"feedbackEditor"_s);
    ASSERT_NE(editor, nullptr);
    editor->forceActiveFocus();

    const QByteArray png = test::solidPng(Qt::darkMagenta, QSize(320, 200));
    offer(u"image/png"_s, png);
    QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] { return form->imagePNGs().size() == 1; }));
    EXPECT_EQ(form->imagePNGs().front(), png);
    EXPECT_EQ(editor->property("text").toString(), QString());

    offer(u"UTF8_STRING"_s, u"闪烁"_s.toUtf8());
    QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(test::waitUntil([&] { return editor->property("text").toString() == u"闪烁"_s; }))
        << editor->property("text").toString().toStdString();
    EXPECT_EQ(form->imagePNGs().size(), 1);
}

} // namespace
} // namespace tavik
