/*
 * Drives the feedback form as a user would, with keys, clicks and pastes in an offscreen window,
 * and checks both the controller's state and what the QML items show. SetUp loads the form, takes
 * its controller and gives it a HeldSubmitter in place of the real service. A send then stays
 * pending until the test sets released, which leaves time to look at the form while it is sending.
 * After that the test waits for isSending to turn false before it checks the outcome.
 */
#include "app/feedback/FeedbackFormController.h"
#include "app/feedback/FeedbackService.h"
#include "app/feedback/FeedbackServiceError.h"

#include "SolidPng.h"
#include "ViewFixture.h"
#include "WaitUntil.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QMimeData>
#include <QRandomGenerator>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The thumbnails' textures (QSGTexture over QImage/QPixmap) stay with the scene graph of the
// offscreen window, which never frees them at exit.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its C name and matches each leak: line against the
    // modules and functions of a leak's stack. Without the sanitizer nothing calls it.
    return "leak:libQt6Quick.so\nleak:libQt6Gui.so\nleak:ExternalRefCountData::getAndRef\n";
}

namespace tavik {
namespace {

// Holds every submit until the test lets it end, with success or the error it was given.
class HeldSubmitter : public FeedbackSubmitter {
public:
    struct Call {
        QString description;
        QList<QByteArray> images;
        bool includeLogs;
    };

    // The call is recorded before the first suspension, so a test can check it right after the
    // click. The parameters are taken by value because the coroutine outlives the caller's
    // arguments.
    QCoro::Task<void> submit(QString description, QList<QByteArray> images, bool includeLogs) override
    {
        calls.append({description, images, includeLogs});
        while (!released)
            co_await QCoro::sleepFor(5ms);
        // Uses the release up, so that the next submit is held again. failure is not reset: once
        // set, later submits fail as well.
        released = false;
        if (failure)
            throw *failure;
    }

    QList<Call> calls;
    bool released = false;
    std::optional<FeedbackServiceError> failure;
};

QImage picture(int width, int height, bool noise = false)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Random pixels hardly compress, so the PNG stays near its raw size: 1900 × 1900 pixels of
    // three bytes are 10,830,000 bytes, over 10 MB. A plain fill would shrink to almost nothing.
    if (noise) {
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = QRandomGenerator::global()->generate() | 0xff000000u;
        }
    }
    return image;
}

class FeedbackFormViewTest : public test::ViewFixture {
protected:
    void SetUp() override
    {
        ASSERT_NE(load(u"FeedbackForm { objectName: \"feedbackForm\"; anchors.fill: parent }"_s), nullptr);
        m_window->resize(560, 600);
        m_form = qvariant_cast<FeedbackFormController *>(property(u"feedbackForm"_s, "form"));
        ASSERT_NE(m_form, nullptr);
        // Set before any input, so that no test can reach a real service. The editor takes the
        // focus afterwards because the paste key goes to the focused item.
        m_form->setService(&m_service);
        m_editor = find(u"feedbackEditor"_s);
        ASSERT_NE(m_editor, nullptr);
        m_editor->forceActiveFocus();
        QCoreApplication::processEvents();
    }

    QString editorText() const { return m_editor->property("text").toString(); }
    void insert(const QString &text)
    {
        // Adds the text at the end in one step, without key events. The position counts UTF-16
        // units, as QString::size does, not whole characters.
        QMetaObject::invokeMethod(m_editor, "insert", Q_ARG(int, int(editorText().size())), Q_ARG(QString, text));
        QCoreApplication::processEvents();
    }
    void pasteKey() { QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier); }
    // Thumbnails in the strip; none while it is hidden.
    int thumbnailCount() const
    {
        // Item views take up model changes once per frame; forcing the layout makes the count
        // current without waiting for a frame.
        QQuickItem *strip = find(u"feedbackThumbnails"_s);
        if (strip)
            QMetaObject::invokeMethod(strip, "forceLayout");
        return property(u"feedbackThumbnails"_s, "visible").toBool()
            ? property(u"feedbackThumbnails"_s, "count").toInt()
            : 0;
    }
    bool sendEnabled() const { return property(u"feedbackSend"_s, "enabled").toBool(); }
    // Clicks the middle of the button through the window instead of calling the controller, so a
    // disabled button swallows the click as it would for a user.
    void clickSend()
    {
        QQuickItem *button = find(u"feedbackSend"_s);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QCoreApplication::processEvents();
    }
    QString noticeMessage() const { return m_form->notice() ? m_form->notice()->message : QString(); }

    HeldSubmitter m_service;
    FeedbackFormController *m_form = nullptr;
    QQuickItem *m_editor = nullptr;
};

struct LengthCase {
    const char *name;
    QString typed;
    QString kept;
};

class FeedbackFormLength : public FeedbackFormViewTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FeedbackFormLength, TheDescriptionKeepsItsFirstHundredCharacters)
{
    insert(GetParam().typed);
    EXPECT_EQ(m_form->description(), GetParam().kept);
    EXPECT_EQ(editorText(), GetParam().kept);
}

const QString family = u"👨‍👩‍👧"_s; // five code points, one character

// The limit counts whole characters, not QString units: the family emoji takes 8 units but counts
// as one, so 99 a still fit after it and only the b is cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedbackFormLength,
    ::testing::Values(LengthCase{"HundredStaysWhole", QString(100, u'字'), QString(100, u'字')},
                      LengthCase{"HundredFirstIsCut", QString(100, u'a') + u"b"_s, QString(100, u'a')},
                      LengthCase{"AnEmojiCountsOne", family + QString(99, u'a') + u"b"_s, family + QString(99, u'a')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FeedbackFormViewTest, OnlyVisibleTextEnablesSending)
{
    EXPECT_FALSE(sendEnabled());
    QGuiApplication::clipboard()->setImage(picture(40, 30));
    pasteKey();
    EXPECT_EQ(thumbnailCount(), 1);
    EXPECT_FALSE(sendEnabled()) << "images alone cannot be sent";
    insert(u"  \n\t "_s);
    EXPECT_FALSE(sendEnabled());
    insert(u"x"_s);
    EXPECT_TRUE(sendEnabled());
}

// The count of what was typed beside the limit, in whole characters, and the window's own button.
TEST_F(FeedbackFormViewTest, TheLimitShowsWhatWasTypedAndSendLooksLikeTheOtherButtons)
{
    EXPECT_EQ(property(u"feedbackCharacterCount"_s, "text").toString(), u"0/100"_s);
    // Six characters, a space, e with its combining accent, a space and an emoji make 10. The 120
    // x added next would make 130, and the form stops at 100.
    insert(u"字幕窗口太小 e\u0301 \U0001F600"_s);
    EXPECT_EQ(property(u"feedbackCharacterCount"_s, "text").toString(), u"10/100"_s);
    insert(QString(120, u'x'));
    EXPECT_EQ(property(u"feedbackCharacterCount"_s, "text").toString(), u"100/100"_s);
    EXPECT_TRUE(isMadeFrom(u"feedbackSend"_s, "SettingsButton"));
}

TEST_F(FeedbackFormViewTest, PasteTakesClipboardImagesAndStillPastesText)
{
    insert(u"看这里"_s);
    QGuiApplication::clipboard()->setImage(picture(300, 100));
    pasteKey();
    EXPECT_EQ(thumbnailCount(), 1);
    EXPECT_EQ(editorText(), u"看这里"_s);
    // The thumbnail is drawn, from a picture fitted into twice the 100 × 72 frame.
    QQuickItem *thumbnail = find(u"feedbackThumbnailImage"_s);
    ASSERT_NE(thumbnail, nullptr);
    test::waitUntil([&] { return thumbnail->property("status").toInt() != 2; }, 30000); // Image.Loading
    EXPECT_EQ(thumbnail->property("status").toInt(), 1) << "Image.Ready";
    // The frame doubled is 200 × 144. A 300 × 100 picture is limited by its width: 100 × 200 / 300
    // is 66.67, expected here as 66.
    EXPECT_EQ(thumbnail->property("sourceSize").toSize(), QSize(200, 66));

    // image/png data as a screenshot tool offers it.
    const QByteArray png = test::solidPng(Qt::darkCyan, QSize(20, 20));
    auto *data = new QMimeData;
    data->setData(u"image/png"_s, png);
    // The clipboard takes ownership of the data, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(data);
    pasteKey();
    EXPECT_EQ(thumbnailCount(), 2);
    // PNG data must arrive byte for byte, not decoded and encoded again.
    EXPECT_EQ(m_form->imagePNGs().at(1), png);

    QGuiApplication::clipboard()->setText(u"，谢谢"_s);
    pasteKey();
    EXPECT_EQ(editorText(), u"看这里，谢谢"_s);
    EXPECT_EQ(thumbnailCount(), 2);

    // Removing the first thumbnail leaves the second.
    QQuickItem *remove = findAll(m_window->contentItem(), u"feedbackRemoveImage"_s).value(0);
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                      remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
    QCoreApplication::processEvents();
    ASSERT_EQ(m_form->imagePNGs().size(), 1);
    EXPECT_EQ(m_form->imagePNGs().front(), png);
}

TEST_F(FeedbackFormViewTest, TheEleventhAndOversizedImagesAreRefusedWithANotice)
{
    QMimeData oversized;
    oversized.setImageData(picture(1900, 1900, true));
    // True here does not mean that the image was added: the refusal shows only in the notice and
    // the unchanged list.
    EXPECT_TRUE(m_form->pasteImage(oversized));
    EXPECT_EQ(noticeMessage(), u"图片超过 10 MB，未添加"_s);
    EXPECT_EQ(m_form->imagePNGs().size(), 0);

    QGuiApplication::clipboard()->setImage(picture(10, 10));
    for (int i = 0; i < 10; ++i)
        pasteKey();
    EXPECT_EQ(thumbnailCount(), 10);
    pasteKey();
    EXPECT_EQ(thumbnailCount(), 10);
    EXPECT_EQ(noticeMessage(), u"最多附加 10 张图片"_s);
    EXPECT_EQ(m_form->notice()->level, UserNotice::Level::info);
    EXPECT_EQ(editorText(), QString());
}

TEST_F(FeedbackFormViewTest, ASuccessfulSendClearsTheFormAndThanks)
{
    insert(u"崩溃了"_s);
    QGuiApplication::clipboard()->setImage(picture(10, 10));
    pasteKey();
    // Turned off so that its return to the default after a successful send can be seen.
    m_form->setIncludeLogs(false);

    clickSend();
    ASSERT_EQ(m_service.calls.size(), 1);
    EXPECT_EQ(m_service.calls[0].description, u"崩溃了"_s);
    EXPECT_EQ(m_service.calls[0].images.size(), 1);
    EXPECT_FALSE(m_service.calls[0].includeLogs);
    EXPECT_TRUE(m_form->isSending());
    EXPECT_FALSE(sendEnabled());
    EXPECT_TRUE(property(u"feedbackSendSpinner"_s, "visible").toBool());
    // The click meets a disabled button; the direct call below goes past the button and shows that
    // the controller itself refuses a second send.
    clickSend();
    m_form->send();
    EXPECT_EQ(m_service.calls.size(), 1) << "one send at a time";

    m_service.released = true;
    ASSERT_TRUE(test::waitUntil([&] { return !m_form->isSending(); }));
    EXPECT_EQ(editorText(), QString());
    EXPECT_EQ(thumbnailCount(), 0);
    EXPECT_TRUE(m_form->includeLogs());
    EXPECT_EQ(noticeMessage(), u"反馈已发送，谢谢"_s);
    EXPECT_EQ(m_form->notice()->level, UserNotice::Level::info);
}

TEST_F(FeedbackFormViewTest, AFailedSendKeepsTheInputsAndShowsTheErrorUntilTheNextSend)
{
    insert(u"无法连接"_s);
    QGuiApplication::clipboard()->setImage(picture(10, 10));
    pasteKey();
    m_form->setIncludeLogs(false);
    m_service.failure = FeedbackServiceError::badResponse(503);

    clickSend();
    m_service.released = true;
    ASSERT_TRUE(test::waitUntil([&] { return !m_form->isSending(); }));
    EXPECT_EQ(noticeMessage(), u"反馈发送失败：服务端返回 HTTP 503"_s);
    EXPECT_EQ(m_form->notice()->level, UserNotice::Level::error);
    EXPECT_EQ(property(u"feedbackNotice"_s, "message").toString(), noticeMessage());
    EXPECT_EQ(editorText(), u"无法连接"_s);
    EXPECT_EQ(thumbnailCount(), 1);
    EXPECT_FALSE(m_form->includeLogs());

    // The same failure is still set, so this send fails too. The notice must be checked while the
    // send is held, before the second error can bring it back.
    clickSend();
    EXPECT_FALSE(m_form->notice().has_value()) << "sending again first removes the banner";
    // Lets the send end, so that no coroutine is left waiting on m_service when the fixture goes.
    m_service.released = true;
    ASSERT_TRUE(test::waitUntil([&] { return !m_form->isSending(); }));
}

// In the settings window the form has 520 × 450: pasted screenshots push the notice below its lower
// edge, and the form scrolls it into view.
TEST_F(FeedbackFormViewTest, ANoticeBelowTheScreenshotsIsScrolledIntoView)
{
    m_window->resize(520, 450);
    insert(u"无法连接"_s);
    QGuiApplication::clipboard()->setImage(picture(10, 10));
    pasteKey();
    ASSERT_EQ(thumbnailCount(), 1);
    m_service.failure = FeedbackServiceError::badResponse(503);
    clickSend();
    m_service.released = true;
    ASSERT_TRUE(test::waitUntil([&] { return !m_form->isSending(); }));

    QQuickItem *notice = find(u"feedbackNotice"_s);
    QQuickItem *send = find(u"feedbackSend"_s);
    ASSERT_NE(notice, nullptr);
    // Laid out below the send button, not where it was made, and wholly in view.
    const auto inView = [&] {
        const QRectF area = notice->mapRectToScene(notice->boundingRect());
        return notice->isVisible() && area.top() > send->mapRectToScene(send->boundingRect()).bottom()
            && area.top() >= 0 && area.bottom() <= m_window->height();
    };
    // Polled, because layout and scrolling may need several passes of the event loop after the
    // send has ended.
    EXPECT_TRUE(test::waitUntil(inView));
}

} // namespace
} // namespace tavik
