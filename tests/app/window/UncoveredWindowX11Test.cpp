#include "DemoLaunchX11Test.h"
#include "WaitFor.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace tavik::test;

namespace {

// Another program's window over tavik's, in colours that tavik never draws; it bypasses the window
// manager, so that it lies exactly where it is put and above everything.
class Cover : public QRasterWindow {
public:
    static constexpr QRgb first = qRgb(255, 0, 255);
    static constexpr QRgb second = qRgb(0, 255, 0);

    explicit Cover(const QRect &over)
    {
        setFlags(Qt::Window | Qt::BypassWindowManagerHint | Qt::FramelessWindowHint);
        setGeometry(over.adjusted(-20, -20, 20, 20));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (int x = 0; x < width(); x += 40) {
            painter.fillRect(QRect(x, 0, 20, height()), QColor(first));
            painter.fillRect(QRect(x + 20, 0, 20, height()), QColor(second));
        }
    }
};

// What the screen shows in a rectangle, as the user sees it.
QImage onScreen(const QRect &rect)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            differing += lineA[x] != lineB[x] ? 1 : 0;
    }
    return differing;
}

int coverPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (line[x] & 0xffffff) == (Cover::first & 0xffffff)
                || (line[x] & 0xffffff) == (Cover::second & 0xffffff);
    }
    return count;
}

// Read here, not through xprop, which writes other than ASCII escaped outside a UTF-8 locale.
QString windowTitle(WId id)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    const auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(id), atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024), nullptr);
    if (!reply)
        return {};
    const QString title = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                            xcb_get_property_value_length(reply));
    std::free(reply);
    return title;
}

// Four numbers of a property, as xprop prints them ("NAME(CARDINAL) = 1, 2, 3, 4").
QList<int> cardinals(const QString &printed)
{
    QList<int> numbers;
    const qsizetype equals = printed.indexOf(u'=');
    if (equals < 0)
        return numbers;
    for (const QString &part : printed.mid(equals + 1).split(u',', Qt::SkipEmptyParts))
        numbers.append(part.trimmed().toInt());
    return numbers;
}

class UncoveredWindowX11Test : public DemoLaunchX11Test {
protected:
    // How many times the window named so (its object name) came to rest on screen.
    qsizetype rests(const QString &window)
    {
        const QRegularExpression note(u"UI preview window drawn window=%1 size=\\d+x\\d+$"_s.arg(window),
                                      QRegularExpression::MultilineOption);
        qsizetype count = 0;
        for (auto it = note.globalMatch(log()); it.hasNext(); it.next())
            ++count;
        return count;
    }

    bool waitForRest(const QString &window, qsizetype after)
    {
        return QTest::qWaitFor([&] { return rests(window) > after || program.state() != QProcess::Running; }, 60000)
            && rests(window) > after;
    }

    // The program's one shown window with this title, read as the window manager reads it.
    WId waitForWindow(const QString &title)
    {
        WId found = 0;
        const bool shown = QTest::qWaitFor(
            [&] {
                found = 0;
                int count = 0;
                for (WId id : shownWindows(u"."_s)) {
                    if (windowTitle(id) == title) {
                        found = id;
                        ++count;
                    }
                }
                return count == 1;
            },
            60000);
        return shown ? found : 0;
    }

    void SetUp() override
    {
        TAVIK_REQUIRE_X11();
        // Out of the way, so that no tooltip shows in one picture and not in the other.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        runX11Tool(u"xdotool"_s, {u"mousemove"_s, QString::number(screen.right()), QString::number(screen.bottom())});
    }

    // The client area on the screen, without the window manager's frame.
    static QRect geometry(WId id)
    {
        const QString info = runX11Tool(u"xwininfo"_s, {u"-id"_s, windowIdText(id)});
        const auto number = [&](const QString &label) {
            return QRegularExpression(label + u":\\s+(-?\\d+)"_s).match(info).captured(1).toInt();
        };
        return {number(u"Absolute upper-left X"_s), number(u"Absolute upper-left Y"_s), number(u"Width"_s),
                number(u"Height"_s)};
    }

    // With the window manager's frame around it.
    static QRect frame(WId id)
    {
        const QList<int> extents = cardinals(xprop(id, {u"_NET_FRAME_EXTENTS"_s}));
        if (extents.size() != 4)
            return geometry(id);
        return geometry(id).adjusted(-extents[0], -extents[2], extents[1], extents[3]);
    }

    static QRect workArea()
    {
        const QList<int> area = cardinals(runX11Tool(u"xprop"_s, {u"-root"_s, u"_NET_WORKAREA"_s}));
        return area.size() >= 4 ? QRect(area[0], area[1], area[2], area[3]) : QRect();
    }

    // Pictures the window (at rest, object name `name`), covers it with another window, uncovers
    // it, waits for its next rest and pictures it again; the pictures go to a folder of their own.
    void expectTheSamePictureOnceUncovered(WId id, const QString &name, const QString &pictures)
    {
        const QRect rect = geometry(id);
        ASSERT_FALSE(rect.isEmpty());
        const QImage before = onScreen(rect);
        Cover cover(rect);
        cover.show();
        // Wholly on screen over tavik's window.
        ASSERT_TRUE(tavik::test::waitFor([&] { return coverPixels(onScreen(rect)) == rect.width() * rect.height(); }))
            << "the covering window never showed";
        const QImage covered = onScreen(rect);
        const qsizetype restsBefore = rests(name);
        cover.hide();
        // Anti-aliased edges may come out a shade apart; another window's pixels are whole areas.
        const int allowed = rect.width() * rect.height() / 200;
        // A window that redraws on its own (the live stage's clock) may come to rest before the
        // window manager has taken the cover away (seen under load): the picture counts once the
        // window has drawn since and the cover is gone.
        QImage after;
        const bool drawn = tavik::test::waitFor([&] {
            after = onScreen(rect);
            return program.state() != QProcess::Running
                || (rests(name) > restsBefore && differingPixels(before, after) <= allowed);
        });
        EXPECT_TRUE(drawn && rests(name) > restsBefore) << "no frame after the window was uncovered; log:\n"
                                                        << qPrintable(log());

        QDir folder(QStringLiteral(TAVIK_UNCOVERED_PICTURES));
        folder.mkpath(pictures);
        before.save(folder.filePath(pictures + u"/before.png"_s));
        covered.save(folder.filePath(pictures + u"/covered.png"_s));
        after.save(folder.filePath(pictures + u"/after.png"_s));
        EXPECT_LE(differingPixels(before, after), allowed)
            << "of " << rect.width() * rect.height() << " pixels; pictures in "
            << qPrintable(folder.filePath(pictures));
    }
};

TEST_F(UncoveredWindowX11Test, TheStartScreenShowsItsOwnPictureAgainOnceUncovered)
{
    TAVIK_REQUIRE_X11();
    start(u"setup"_s);
    ASSERT_TRUE(waitForRest(u"main"_s, 0)) << qPrintable(log());
    const WId main = waitForWindow(u"tavik"_s);
    ASSERT_NE(main, 0u);
    expectTheSamePictureOnceUncovered(main, u"main"_s, u"start-screen"_s);
}

// Opened by its shortcut from the start screen, moved near the screen's bottom right corner, where
// the settings window, taller, no longer fits centred over it.
TEST_F(UncoveredWindowX11Test,
       TheSettingsWindowOpensOverTheMainWindowInsideTheScreenAndShowsItsOwnPictureAgainOnceUncovered)
{
    TAVIK_REQUIRE_X11();
    start(u"setup"_s);
    ASSERT_TRUE(waitForRest(u"main"_s, 0)) << qPrintable(log());
    const WId main = waitForWindow(u"tavik"_s);
    ASSERT_NE(main, 0u);
    const QRect area = workArea();
    ASSERT_FALSE(area.isEmpty());
    const QPoint nearTheCorner = area.bottomRight() - QPoint(680, 400);
    runX11Tool(u"xdotool"_s,
               {u"windowmove"_s, u"--sync"_s, QString::number(main), QString::number(nearTheCorner.x()),
                QString::number(nearTheCorner.y())});
    ASSERT_TRUE(tavik::test::waitFor([&] { return frame(main).bottom() > area.center().y() + 150; }))
        << frame(main).y();
    runX11Tool(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, QString::number(main)});
    ASSERT_TRUE(tavik::test::waitFor([&] { return focusedWindow() == main; }));
    runX11Tool(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, u"ctrl+comma"_s});
    const WId settings = waitForWindow(u"设置"_s);
    ASSERT_NE(settings, 0u) << qPrintable(log());
    ASSERT_TRUE(waitForRest(u"settings"_s, 0)) << qPrintable(log());

    const QRect settingsFrame = frame(settings);
    const QRect mainFrame = frame(main);
    EXPECT_TRUE(area.contains(settingsFrame))
        << "frame " << settingsFrame.x() << "," << settingsFrame.y() << " " << settingsFrame.width() << "x"
        << settingsFrame.height() << " in " << area.width() << "x" << area.height();
    EXPECT_TRUE(settingsFrame.contains(mainFrame.center())) << "frame " << settingsFrame.x() << "," << settingsFrame.y()
                                                            << " over " << mainFrame.x() << "," << mainFrame.y();

    expectTheSamePictureOnceUncovered(settings, u"settings"_s, u"settings"_s);
}

TEST_F(UncoveredWindowX11Test, TheLiveStageShowsItsOwnPictureAgainOnceUncovered)
{
    TAVIK_REQUIRE_X11();
    start(u"live-meeting"_s);
    ASSERT_TRUE(waitForRest(u"main"_s, 0)) << qPrintable(log());
    const WId main = waitForWindow(u"tavik"_s);
    ASSERT_NE(main, 0u);
    expectTheSamePictureOnceUncovered(main, u"main"_s, u"live-stage"_s);
}

} // namespace
