/*
 * Tests the colour of the live captions as kept in an INI file in a temporary folder. The
 * preparation at launch is run over stored components that are in range, out of range, absent or
 * not numbers, and the file, the log and the colour then drawn are checked together. Other tests
 * cover the values in the log line and a reload after the file has changed.
 */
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

class LiveCaptionAppearanceTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(u"tavik.conf"_s); }
    QVariant stored(QLatin1StringView key, const QString &file = {}) const
    {
        return QSettings(file.isEmpty() ? path() : file, QSettings::IniFormat).value(key);
    }
    void store(QLatin1StringView key, const QVariant &value, const QString &file = {})
    {
        // Written to the file when this object is destroyed at the end of the function, so the
        // code under test finds the value there.
        QSettings settings(file.isEmpty() ? path() : file, QSettings::IniFormat);
        settings.setValue(key, value);
    }

    QTemporaryDir dir;
};

struct MigrationCase {
    const char *name;
    QVariant stored; // invalid: nothing stored
    QVariant afterLaunch; // invalid: nothing stored
    double shown; // the red component the views draw
    bool logsMigration;
};

class ColourMigrationTable : public LiveCaptionAppearanceTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(ColourMigrationTable, BringsStoredComponentsIntoRangeOnceAtLaunch)
{
    const MigrationCase &row = GetParam();
    // A component in range beside the one under test: it must come through with the same text.
    // Blue is never stored and counts as 1.0.
    store(LiveCaptionAppearance::greenKey, 0.25);
    if (row.stored.isValid())
        store(LiveCaptionAppearance::redKey, row.stored);

    // In place before the launch step, whose log lines are checked below.
    test::LogCapture log;
    LiveCaptionAppearance::prepareForLaunch(path());

    const QVariant after = stored(LiveCaptionAppearance::redKey);
    EXPECT_EQ(after.isValid(), row.afterLaunch.isValid());
    if (row.afterLaunch.isValid()) {
        // Compared as text, since an INI file gives its values back as strings.
        EXPECT_EQ(after.toString(), row.afterLaunch.toString());
    }
    EXPECT_EQ(stored(LiveCaptionAppearance::greenKey).toString(), u"0.25"_s);
    EXPECT_EQ(log.contains(u"migrated live caption preference key=liveCaption.text.red"_s), row.logsMigration);
    EXPECT_TRUE(log.contains(u"live caption persistent text appearance prepared"_s));

    const QColor color = LiveCaptionAppearance(path()).textColor();
    // The tolerance leaves room for the rounding of QColor, which holds its components as
    // integers.
    EXPECT_NEAR(color.redF(), row.shown, 1e-4);
    EXPECT_NEAR(color.greenF(), 0.25, 1e-4);
    EXPECT_NEAR(color.blueF(), 1.0, 1e-4);
}

// 1.7 is stored again as 1 and logged. The values "red" and "nan" stay in the file as they are,
// log no migration and are drawn as 1.0, like an absent one.
INSTANTIATE_TEST_SUITE_P(Values, ColourMigrationTable,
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
    LiveCaptionAppearance::prepareForLaunch(path());
    EXPECT_TRUE(
        log.contains(u"migrated live caption preference key=liveCaption.text.blue old=1.700000 new=1.000000"_s));
}

TEST_F(LiveCaptionAppearanceTest, ReloadPublishesAChangedColour)
{
    LiveCaptionAppearance appearance(path());
    EXPECT_EQ(appearance.textColor(), QColor(Qt::white));
    QSignalSpy changes(&appearance, &LiveCaptionAppearance::textColorChanged);
    store(LiveCaptionAppearance::blueKey, 0.0);
    appearance.reload();
    // Red and green are not stored and stay at 1.0, so a blue of 0 turns white into yellow.
    EXPECT_EQ(appearance.textColor(), QColor(Qt::yellow));
    appearance.reload();
    // The second reload found the same colour and must not signal again.
    EXPECT_EQ(changes.count(), 1);
}

} // namespace
