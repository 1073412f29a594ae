#include "LogCapture.h"

#include "app/live/LiveCaptionAppearance.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using Request = LiveCaptionAppearance::BackgroundOpacityRequest;
using Status = Request::Status;

const QStringList userLaunch{u"tavik"_s};
const QStringList demoLaunch{u"tavik"_s, u"--ui-preview=live-meeting"_s};

class LiveCaptionAppearanceTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(u"tavik.conf"_s); }
    QVariant stored(QLatin1StringView key, const QString &file = {}) const
    {
        return QSettings(file.isEmpty() ? path() : file, QSettings::IniFormat).value(key);
    }
    void store(QLatin1StringView key, const QVariant &value, const QString &file = {})
    {
        QSettings settings(file.isEmpty() ? path() : file, QSettings::IniFormat);
        settings.setValue(key, value);
    }

    QTemporaryDir dir;
};

struct MigrationCase {
    const char *name;
    QVariant stored;             // invalid: nothing stored
    QVariant afterLaunch;        // invalid: nothing stored
    double shown;                // the red component the views draw
    bool logsMigration;
};

class ColourMigrationTable : public LiveCaptionAppearanceTest,
                             public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(ColourMigrationTable, BringsStoredComponentsIntoRangeOnceAtLaunch)
{
    const MigrationCase &row = GetParam();
    store(LiveCaptionAppearance::greenKey, 0.25);
    if (row.stored.isValid())
        store(LiveCaptionAppearance::redKey, row.stored);

    test::LogCapture log;
    LiveCaptionAppearance::prepareForLaunch(path(), userLaunch);

    const QVariant after = stored(LiveCaptionAppearance::redKey);
    EXPECT_EQ(after.isValid(), row.afterLaunch.isValid());
    if (row.afterLaunch.isValid()) {
        EXPECT_EQ(after.toString(), row.afterLaunch.toString());
    }
    EXPECT_EQ(stored(LiveCaptionAppearance::greenKey).toString(), u"0.25"_s);
    EXPECT_EQ(log.contains(u"migrated live caption preference key=liveCaption.text.red"_s), row.logsMigration);
    EXPECT_TRUE(log.contains(u"live caption persistent text appearance prepared"_s));

    const QColor color = LiveCaptionAppearance(path()).textColor();
    EXPECT_NEAR(color.redF(), row.shown, 1e-4);
    EXPECT_NEAR(color.greenF(), 0.25, 1e-4);
    EXPECT_NEAR(color.blueF(), 1.0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ColourMigrationTable,
    ::testing::Values(MigrationCase{"above_range", 1.7, u"1"_s, 1.0, true},
                      MigrationCase{"below_range", -0.2, u"0"_s, 0.0, true},
                      MigrationCase{"in_range", 0.5, u"0.5"_s, 0.5, false},
                      MigrationCase{"absent", {}, {}, 1.0, false},
                      MigrationCase{"text", u"red"_s, u"red"_s, 1.0, false},
                      MigrationCase{"not_finite", u"nan"_s, u"nan"_s, 1.0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LiveCaptionAppearanceTest, MigrationLineCarriesOldAndNewValues)
{
    store(LiveCaptionAppearance::blueKey, 1.7);
    test::LogCapture log;
    LiveCaptionAppearance::prepareForLaunch(path(), userLaunch);
    EXPECT_TRUE(log.contains(u"migrated live caption preference key=liveCaption.text.blue old=1.700000 new=1.000000"_s));
}

TEST_F(LiveCaptionAppearanceTest, DemoLaunchUsesItsOwnSuiteAndEmptiesItEveryTime)
{
    store(LiveCaptionAppearance::redKey, 0.2);
    const QString suite = LiveCaptionAppearance::storePath(path(), demoLaunch);
    EXPECT_EQ(suite, dir.filePath(u"com.tavik.app.ui-preview.conf"_s));
    EXPECT_EQ(LiveCaptionAppearance::storePath(path(), userLaunch), path());
    store(LiveCaptionAppearance::redKey, 0.0, suite);
    store(LiveCaptionAppearance::greenKey, 0.0, suite);

    test::LogCapture log;
    LiveCaptionAppearance::prepareForLaunch(path(), demoLaunch);

    EXPECT_FALSE(stored(LiveCaptionAppearance::redKey, suite).isValid());
    EXPECT_FALSE(stored(LiveCaptionAppearance::greenKey, suite).isValid());
    EXPECT_EQ(LiveCaptionAppearance(suite).textColor(), QColor(Qt::white));
    // The user's own preference is neither read nor written.
    EXPECT_EQ(stored(LiveCaptionAppearance::redKey).toString(), u"0.2"_s);
    EXPECT_FALSE(log.contains(u"prepared"_s));
}

TEST_F(LiveCaptionAppearanceTest, ReloadPublishesAChangedColour)
{
    LiveCaptionAppearance appearance(path());
    EXPECT_EQ(appearance.textColor(), QColor(Qt::white));
    QSignalSpy changes(&appearance, &LiveCaptionAppearance::textColorChanged);
    store(LiveCaptionAppearance::blueKey, 0.0);
    appearance.reload();
    EXPECT_EQ(appearance.textColor(), QColor(Qt::yellow));
    appearance.reload();
    EXPECT_EQ(changes.count(), 1);
}

struct OpacityCase {
    const char *name;
    QStringList arguments;
    Request expected;
};

class BackgroundOpacityTable : public ::testing::TestWithParam<OpacityCase> {};

TEST_P(BackgroundOpacityTable, ReadsTheDemoArgument)
{
    EXPECT_EQ(LiveCaptionAppearance::requestedPreviewBackgroundOpacity(GetParam().arguments), GetParam().expected);
}

const QString stage = u"--ui-preview=live-captions"_s;
QString opacity(const QString &value)
{
    return u"--ui-preview-background-opacity="_s + value;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BackgroundOpacityTable,
    ::testing::Values(
        OpacityCase{"absent", {u"tavik"_s, stage}, {}},
        OpacityCase{"absent_without_stage", {u"tavik"_s}, {}},
        OpacityCase{"fraction", {u"tavik"_s, stage, opacity(u"0.45"_s)}, {Status::requested, 0.45}},
        OpacityCase{"one", {u"tavik"_s, opacity(u"1"_s), stage}, {Status::requested, 1.0}},
        OpacityCase{"zero", {u"tavik"_s, stage, opacity(u"0"_s)}, {Status::requested, 0.0}},
        OpacityCase{"above_one", {u"tavik"_s, stage, opacity(u"1.01"_s)}, {Status::refused}},
        OpacityCase{"negative", {u"tavik"_s, stage, opacity(u"-0.1"_s)}, {Status::refused}},
        OpacityCase{"leading_space", {u"tavik"_s, stage, opacity(u" 0.5"_s)}, {Status::refused}},
        OpacityCase{"trailing_letters", {u"tavik"_s, stage, opacity(u"0.5abc"_s)}, {Status::refused}},
        OpacityCase{"empty", {u"tavik"_s, stage, opacity(u""_s)}, {Status::refused}},
        OpacityCase{"not_a_number", {u"tavik"_s, stage, opacity(u"nan"_s)}, {Status::refused}},
        OpacityCase{"decimal_comma", {u"tavik"_s, stage, opacity(u"0,5"_s)}, {Status::refused}},
        OpacityCase{"twice", {u"tavik"_s, stage, opacity(u"0.5"_s), opacity(u"0.5"_s)}, {Status::refused}},
        OpacityCase{"without_stage", {u"tavik"_s, opacity(u"0.5"_s)}, {Status::refused}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
