/*
 * Loads the real Main.qml against a fixture model and inspects the item tree for the dictation
 * status strip. Each test calls load once with a stage or none, which installs the shared
 * instances, requests the stage, loads the QML and runs pending events. The tests then look items
 * up by object name and compare their visibility, geometry and text.
 */
#include "AppModelFixture.h"

#include "app/demo/UIPreviewCaptureSources.h"
#include "app/shell/LaunchOptions.h"
#include "app/update/ApplicationUpdateManager.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The visual descendant of `item` named `name`.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    // Depth-first search in which an item is tested before its children, so the first match in
    // child order wins. Null input gives null.
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The root view with the launch options of one demo stage.
class DictationOverlayTest : public ::testing::Test {
protected:
    // Returns null when the QML yields no root object or the root is not a QQuickWindow, so
    // callers assert on the result first. The instances and the stage are set before the engine
    // loads, because the views are built during that load.
    QQuickWindow *load(std::optional<UIPreviewStage> stage)
    {
        LaunchArguments::UIPreviewLaunch launch;
        launch.stage = stage;
        options = std::make_unique<LaunchOptions>(launch);
        LaunchOptions::setInstance(options.get());
        AppModel::setInstance(fixture.model.get());
        ApplicationUpdateManager::setInstance(&updates);
        if (stage)
            test::uiPreviewDirector(*fixture.model).request(*stage, std::nullopt);
        engine.addImportPath(u"qrc:/"_s);
        engine.load(QUrl(u"qrc:/Tavik/Views/Main.qml"_s));
        if (engine.rootObjects().isEmpty())
            return nullptr;
        // Lets events queued during loading run before a test measures anything.
        QCoreApplication::processEvents();
        return qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    }
    // Runs before the members are destroyed, so the instance pointer is cleared while the options
    // still exist.
    void TearDown() override { LaunchOptions::setInstance(nullptr); }

    // A demo launch's captures, as main gives it.
    test::AppModelFixture fixture{uiPreviewLaunchSeams(UIPreviewStage::dictationOverlay)};
    ApplicationUpdateManager updates{fixture.dir.filePath(u"tavik.conf"_s)};
    std::unique_ptr<LaunchOptions> options;
    // Declared last and therefore destroyed first: the loaded views go away before the options,
    // update manager and model they may use.
    QQmlApplicationEngine engine;
};

TEST_F(DictationOverlayTest, TheOverlayStageShowsTheStatusStripAtTheBottom)
{
    QQuickWindow *window = load(UIPreviewStage::dictationOverlay);
    ASSERT_TRUE(window);
    EXPECT_EQ(test::uiPreviewDirector(*fixture.model).stage(), UIPreviewStage::dictationOverlay)
        << "entered by the bootstrap";
    EXPECT_FALSE(fixture.dictation->isShortcutActive()) << "a demo stage registers no hot key";
    auto *view = findItem(window->contentItem(), u"dictationStatusView"_s);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->size(), QSizeF(480, 172));
    // The strip's bottom left corner in scene coordinates. It must sit 20 above the window's lower
    // edge and be centred: a window 1000 wide would put x at (1000 - 480) / 2 = 260.
    const QPointF bottom = view->mapToScene(QPointF(0, view->height()));
    EXPECT_DOUBLE_EQ(bottom.y(), window->height() - 20);
    EXPECT_DOUBLE_EQ(bottom.x(), (window->width() - 480) / 2.0);

    auto *heard = findItem(view, u"dictationHeard"_s);
    auto *polished = findItem(view, u"dictationPolished"_s);
    ASSERT_TRUE(heard && polished);
    EXPECT_EQ(heard->property("text").toString(), u"周五下午三点开会，会议名叫 GraphRAG v2"_s);
    EXPECT_EQ(polished->property("text").toString(), u"周五下午三点开会。"_s);
    auto *waveform = findItem(view, u"dictationWaveform"_s);
    ASSERT_TRUE(waveform);
    EXPECT_TRUE(waveform->isVisible()) << "recording shows the waveform";
    // A Repeater is itself a visual child beside the items it creates, so 25 dots and bars plus 3
    // repeaters make 28.
    EXPECT_EQ(waveform->childItems().size(), 3 + 19 + 3 + 3) << "dots, bars, dots and the repeaters";
}

TEST_F(DictationOverlayTest, AnotherDictationStageHasNoOverlay)
{
    QQuickWindow *window = load(UIPreviewStage::dictationSetup);
    ASSERT_TRUE(window);
    auto *view = findItem(window->contentItem(), u"dictationStatusView"_s);
    // Passes whether the view was never created or exists but is hidden.
    EXPECT_FALSE(view && view->isVisible());
}

TEST_F(DictationOverlayTest, APlainLaunchHasNoOverlayAndNoDemoDisplay)
{
    QQuickWindow *window = load(std::nullopt);
    ASSERT_TRUE(window);
    auto *view = findItem(window->contentItem(), u"dictationStatusView"_s);
    EXPECT_FALSE(view && view->isVisible());
    EXPECT_TRUE(window->property("previewDisplayID").isNull());
}

} // namespace
