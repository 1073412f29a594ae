/*
 * Checks the theme's colours and measures, and that the workspace controls draw with them. The
 * parameterised tests set the light or dark appearance first, then load a snippet and compare what
 * it shows with one table of expected colours. The remaining tests cover single behaviours under a
 * fixed setup: the fallback for a grey palette, a forced dark row, selecting and pressing with the
 * mouse, header spacing and the bundled icons.
 */
#include "ViewFixture.h"

#include <QDir>
#include <QJSValue>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Refers to the statically linked QML modules so that the linker keeps them and the engine can
// find their types. The macros declare symbols the plugins define globally, so they have to stay
// outside the namespaces.
Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The name is looked up as a property of the theme object, so it must match the QML spelling
// exactly.
struct Token {
    const char *name;
    const char *light;
    const char *dark;
};

// The colours are in lower case because they are compared as text with QColor::name(), which
// returns lower-case "#rrggbb".
const Token adaptiveTokens[] = {
    {"canvas", "#f8fafc", "#171a1f"},          {"chrome", "#dce5ee", "#2b313a"}, {"surface", "#ffffff", "#23272e"},
    {"selectedSurface", "#ffffff", "#343b46"}, {"ink", "#182638", "#f1f5f9"},    {"mutedInk", "#64748b", "#aab5c4"},
    {"accent", "#2878d8", "#5aa9ff"},          {"border", "#cbd6e2", "#46505d"},
};

// Runs each test once per appearance, and expected() picks the matching column of the table.
class StyleViewTest : public test::ViewFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool dark() const { return GetParam(); }
    const char *expected(const Token &token) const { return dark() ? token.dark : token.light; }

    // The theme as the snippet's root sees it.
    QObject *theme()
    {
        // The theme is a name known to QML, so a snippet stores it in a property from which C++
        // can take the object. If the snippet fails to load the result is null, which the caller
        // has to check.
        QQuickItem *root = load(u"Item { objectName: \"probe\"; property var theme: Theme }"_s);
        return root ? find<QObject>(u"probe"_s)->property("theme").value<QObject *>() : nullptr;
    }
};

TEST_P(StyleViewTest, TokensFollowTheAppearance)
{
    useAppearance(dark());
    QObject *tokens = theme();
    ASSERT_NE(tokens, nullptr);
    EXPECT_EQ(tokens->property("isDark").toBool(), dark());
    for (const Token &token : adaptiveTokens)
        EXPECT_EQ(tokens->property(token.name).value<QColor>().name(), QLatin1String(expected(token))) << token.name;
    // These two do not follow the appearance. They keep the light ink and the dark accent in both
    // runs.
    EXPECT_EQ(tokens->property("dictationSurface").value<QColor>().name(), u"#182638"_s);
    EXPECT_EQ(tokens->property("dictationAccent").value<QColor>().name(), u"#5aa9ff"_s);
    EXPECT_EQ(tokens->property("radius").toReal(), 8);
    EXPECT_EQ(tokens->property("contentWidth").toReal(), 720);
    EXPECT_EQ(tokens->property("reviewContentWidth").toReal(), 726);
    EXPECT_EQ(tokens->property("setupChoiceHeight").toReal(), 42);
    EXPECT_EQ(tokens->property("setupChoiceItemHeight").toReal(), 34);
}

TEST_P(StyleViewTest, ControlsDrawWithTheTokens)
{
    useAppearance(dark());
    ASSERT_TRUE(load(uR"(
        Column {
            width: 600
            WorkspaceHeader { objectName: "header"; width: 600; eyebrow: "会议"; title: "标题"; subtitle: "说明" }
            WorkspaceRow { objectName: "row"; width: 600; height: 44; Text { text: "行" } }
            WorkspaceSegmentedControl {
                objectName: "segments"; width: 400
                options: ["captions", "meeting", "dictation"]
                selection: "meeting"
                labels: ({captions: "字幕模式", meeting: "会议模式", dictation: "听写模式"})
                onActivated: option => selection = option
            }
        })"_s));
    // Takes a token's colour for the current appearance from the table. The search result is
    // dereferenced without a check, so the name passed in must be one of the table's.
    const auto tokenColor = [this](const char *name) {
        return QColor(
            QLatin1String(expected(*std::find_if(std::begin(adaptiveTokens), std::end(adaptiveTokens),
                                                 [name](const Token &t) { return qstrcmp(t.name, name) == 0; }))));
    };
    EXPECT_EQ(color(u"headerEyebrow"_s), tokenColor("accent"));
    EXPECT_EQ(color(u"headerTitle"_s), tokenColor("ink"));
    EXPECT_EQ(color(u"headerSubtitle"_s), tokenColor("mutedInk"));
    EXPECT_EQ(property(u"headerTitle"_s, "text").toString(), u"标题"_s);

    EXPECT_EQ(color(u"row"_s), tokenColor("surface"));
    EXPECT_EQ(find<QQuickItem>(u"row"_s)->height(), 44);
    auto *rowBorder = find<QObject>(u"rowBorder"_s);
    // The border is a grouped property, so its colour is reached through the object it returns.
    EXPECT_EQ(rowBorder->property("border").value<QObject *>()->property("color").value<QColor>(),
              tokenColor("border"));

    auto *segments = find<QQuickItem>(u"segments"_s);
    EXPECT_EQ(segments->height(), 42);
    // The track is the chrome colour at 66 percent opacity. Since rgb() ignores alpha, the opacity
    // gets its own check with a tolerance.
    QColor track = tokenColor("chrome");
    track.setAlphaF(0.66f);
    EXPECT_NEAR(segments->property("color").value<QColor>().alphaF(), 0.66, 0.01);
    EXPECT_EQ(segments->property("color").value<QColor>().rgb(), track.rgb());
    const auto labels = findAll(segments, u"segmentLabel"_s);
    ASSERT_EQ(labels.size(), 3);
    QStringList texts;
    for (QQuickItem *label : labels)
        texts.append(label->property("text").toString());
    // Sorting makes the comparison independent of the order in which the labels are found. The
    // expected list is therefore in code unit order, not in the order of the options.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{u"会议模式"_s, u"听写模式"_s, u"字幕模式"_s}));
    // Segments are numbered from 0 in the order of the options, so "meeting", the second one, is
    // segment1.
    auto *selected = find<QQuickItem>(u"segment1"_s);
    EXPECT_EQ(selected->height(), 34);
    EXPECT_EQ(findAll(selected, u"segmentLabel"_s).value(0)->property("color").value<QColor>(), tokenColor("accent"));
    EXPECT_EQ(findAll(find<QQuickItem>(u"segment0"_s), u"segmentLabel"_s).value(0)->property("color").value<QColor>(),
              tokenColor("mutedInk"));
    auto *highlight = find<QQuickItem>(u"segmentHighlight"_s);
    EXPECT_TRUE(highlight->isVisible());
    EXPECT_EQ(highlight->property("color").value<QColor>(), tokenColor("selectedSurface"));
    // The highlight sits exactly under the selected segment.
    QTRY_COMPARE(highlight->mapToScene(QPointF()), selected->mapToScene(QPointF()));
    // Position and size together make the highlight cover the segment exactly. The position is
    // waited for, as it may not be final right after loading.
    EXPECT_EQ(highlight->size(), selected->size());
    // The labels differ, yet a selected and an unselected segment are equally wide.
    EXPECT_EQ(find<QQuickItem>(u"segment0"_s)->width(), selected->width());
}

INSTANTIATE_TEST_SUITE_P(Appearances, StyleViewTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "dark" : "light"; });

class ControlTest : public test::ViewFixture {};

TEST_F(ControlTest, AnAppearanceThatIsNeitherLightNorDarkReadsAsLight)
{
    // Sets the palette directly, because the fixture's switch offers only light and dark. With a
    // window colour halfway between them, the ink must be the light #182638.
    QPalette grey;
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    QGuiApplication::setPalette(grey);
    ASSERT_TRUE(load(u"Item { objectName: \"probe\"; property color ink: Theme.ink }"_s));
    EXPECT_EQ(color(u"probe"_s, "ink").name(), u"#182638"_s);
}

TEST_F(ControlTest, AViewCanForceTheDarkTokensWhateverTheAppearance)
{
    useAppearance(false);
    ASSERT_TRUE(load(uR"(WorkspaceRow { objectName: "row"; dark: true; width: 200; height: 40 })"_s));
    // The dark surface colour, although the appearance set above is light, where a row would be
    // #ffffff.
    EXPECT_EQ(color(u"row"_s).name(), u"#23272e"_s);
}

TEST_F(ControlTest, SegmentsSelectByPressAndShowNoHighlightForAForeignSelection)
{
    useAppearance(false);
    ASSERT_TRUE(load(uR"(
        WorkspaceSegmentedControl {
            objectName: "segments"; width: 300
            options: ["a", "b"]
            selection: "z"
            onActivated: option => selection = option
        })"_s));
    // "z" is not among the options, so no segment is selected: the highlight is hidden and both
    // labels keep the light muted ink.
    EXPECT_FALSE(find<QQuickItem>(u"segmentHighlight"_s)->isVisible());
    for (const QString &name : {u"segment0"_s, u"segment1"_s})
        EXPECT_EQ(findAll(find<QQuickItem>(name), u"segmentLabel"_s).value(0)->property("color").value<QColor>().name(),
                  u"#64748b"_s);
    auto *second = find<QQuickItem>(u"segment1"_s);
    // The click lands 10 units inside the second segment. The control reports the option, and the
    // snippet's handler stores it as the selection, which brings the highlight back.
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, second->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_EQ(property(u"segments"_s, "selection").toString(), u"b"_s);
    EXPECT_TRUE(find<QQuickItem>(u"segmentHighlight"_s)->isVisible());
}

TEST_F(ControlTest, PressedButtonsShrinkAndDimUnlessMotionIsReduced)
{
    // Reduced motion removes only the shrinking: the scale stays at 1.0 instead of 0.97, while the
    // opacity drops to 0.78 either way.
    for (const bool reduce : {false, true}) {
        ASSERT_TRUE(load(QString(uR"(
            WorkspaceButton {
                objectName: "button"; width: 100; height: 30; reduceMotion: %1
                contentItem: Text { text: "按钮" }
                Behavior on scale { enabled: false }
            })"_s)
                             .arg(reduce ? u"true"_s : u"false"_s)));
        auto *button = find<QQuickItem>(u"button"_s);
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(50, 15));
        // The press's opacity animates; the scale, without its Behavior, follows at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(button->opacity() - 0.78) < 1e-6; })) << reduce;
        EXPECT_NEAR(button->scale(), reduce ? 1.0 : 0.97, 1e-6) << reduce;
        // Both checks above need the button held down. Releasing it here keeps the press from
        // carrying over into the next round.
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(50, 15));
    }
}

TEST_F(ControlTest, HeaderKeepsItsSpacingWithEmptyTexts)
{
    ASSERT_TRUE(load(uR"(WorkspaceHeader { objectName: "header"; width: 600; title: "标题" })"_s));
    auto *eyebrow = find<QQuickItem>(u"headerEyebrow"_s);
    auto *title = find<QQuickItem>(u"headerTitle"_s);
    // The gap runs from the bottom of the eyebrow to the top of the title. If an empty eyebrow at
    // y 0 is 15 high, the title has to start at 25; were it to collapse, the title would move up.
    EXPECT_NEAR(title->y() - (eyebrow->y() + eyebrow->height()), 10, 0.5);
    EXPECT_GT(eyebrow->height(), 0);
}

TEST_F(ControlTest, EveryIconLoads)
{
    const QStringList icons = QDir(u":/Tavik/Views/icons"_s).entryList({u"*.svg"_s});
    // A wrong resource path would give an empty list and a loop that checks nothing, so a minimum
    // number of icons is required first.
    ASSERT_GE(icons.size(), 20);
    ASSERT_TRUE(load(u"SymbolIcon { objectName: \"icon\" }"_s));
    auto *icon = find<QQuickItem>(u"icon"_s);
    for (const QString &file : icons) {
        // Removes ".svg", so "info.circle.fill.svg" becomes "info.circle.fill". The names contain
        // dots themselves, so cutting at the first dot would not do.
        icon->setProperty("name", file.chopped(4));
        EXPECT_TRUE(icon->property("available").toBool()) << file.toStdString();
    }
    // Follows names that did load on the same item, so the flag also has to go back to false.
    icon->setProperty("name", u"no.such.symbol"_s);
    EXPECT_FALSE(icon->property("available").toBool());
}

} // namespace
