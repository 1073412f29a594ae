/*
 * Tests the launch options in two ways. Accepted values go straight to the static parser functions
 * with a made-up screen list, and the opacity table also covers refusals there by catching the
 * exception. The remaining refusals start the built program in a temporary home and check its exit
 * status, its error output and that it left no configuration files. Options may come in any order,
 * but the companions need a stage.
 */
#include "app/shell/LaunchArguments.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// One entry per screen, holding its display identifier or nothing when it has none.
const QList<std::optional<quint32>> oneScreen{quint32(1)};

// --- what the parser accepts (refusals are tested against the real program below) ---

TEST(LaunchArgumentsTest, APlainLaunchAsksForNothing)
{
    const auto launch = LaunchArguments::parse({u"tavik"_s}, oneScreen);
    EXPECT_FALSE(launch.stage);
    EXPECT_FALSE(launch.displayID);
    EXPECT_FALSE(launch.appearance);
    EXPECT_FALSE(launch.backgroundOpacity);
}

TEST(LaunchArgumentsTest, ADemoLaunchReadsEveryCompanion)
{
    // The appearance comes before the stage on purpose, since order must not matter. Display index
    // 0 picks the first entry of the screen list, which is identifier 7.
    const auto launch =
        LaunchArguments::parse({u"tavik"_s, u"--ui-preview-appearance=dark"_s, u"--ui-preview=live-muted"_s,
                                u"--ui-preview-display=0"_s, u"--ui-preview-background-opacity=0.25"_s},
                               {quint32(7), quint32(9)});
    EXPECT_EQ(launch.stage, UIPreviewStage::liveMuted);
    EXPECT_EQ(launch.displayID, 7u);
    EXPECT_EQ(launch.appearance, PreviewAppearance::dark);
    EXPECT_EQ(launch.backgroundOpacity, 0.25);
    // No program name leads this list, and the stage in first place still counts; were it skipped,
    // the appearance would be refused for lacking a stage.
    EXPECT_EQ(LaunchArguments::requestedAppearance({u"--ui-preview=setup"_s, u"--ui-preview-appearance=light"_s}),
              PreviewAppearance::light);
}

TEST(LaunchArgumentsTest, ADisplayIdentifierIsAnyUnsigned32BitNumber)
{
    const auto id = [](const QString &value) {
        return LaunchArguments::requestedDisplayID({u"--ui-preview=live"_s, u"--ui-preview-display-id="_s + value},
                                                   oneScreen);
    };
    EXPECT_EQ(id(u"69733378"_s), 69733378u) << "not checked against the connected displays";
    EXPECT_EQ(id(u"+42"_s), 42u);
    // The largest 32-bit value, 2^32 - 1. The refusal table below tries 4294967296, one more.
    EXPECT_EQ(id(u"4294967295"_s), 4294967295u);
    EXPECT_EQ(id(u"0"_s), 0u);
}

TEST(LaunchArgumentsTest, AScreenWithoutAnIdentifierIsRefused)
{
    // Index 1 is within the two screens, but that screen has no identifier, so the refusal differs
    // from the one for an index out of range.
    try {
        LaunchArguments::requestedDisplayID({u"--ui-preview=live"_s, u"--ui-preview-display=1"_s},
                                            {quint32(1), std::nullopt});
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "accepted";
    } catch (const LaunchArgumentError &error) {
        EXPECT_EQ(error.description(), u"UI preview display index has no display ID: 1"_s);
    }
}

struct OpacityCase {
    // Becomes the suffix of the test name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char *name;
    QStringList arguments;
    std::optional<double> accepted; // none: refused, or absent where `refused` is false
    bool refused = false;
};

class BackgroundOpacityTable : public ::testing::TestWithParam<OpacityCase> {};

TEST_P(BackgroundOpacityTable, ReadsANumberFromZeroToOneWithAStage)
{
    const OpacityCase &row = GetParam();
    // A refused row must leave through the catch. If the call returns instead, the check on
    // refused fails, even when the result is empty like the row's accepted value.
    try {
        EXPECT_EQ(LaunchArguments::requestedBackgroundOpacity(row.arguments), row.accepted);
        EXPECT_FALSE(row.refused) << "accepted";
    } catch (const LaunchArgumentError &) {
        EXPECT_TRUE(row.refused) << "refused";
    }
}

const QString liveStage = u"--ui-preview=live"_s;
QString opacity(const QString &value)
{
    return u"--ui-preview-background-opacity="_s + value;
}

// The bounds 0 and 1 are both accepted, while 1.01 and -0.1 are not. The whole text must be a
// number, so a leading space or trailing letters are refused, and a repeated option is refused
// even with equal values.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BackgroundOpacityTable,
    ::testing::Values(
        OpacityCase{"absent", {u"tavik"_s, liveStage}, std::nullopt},
        OpacityCase{"absent_without_stage", {u"tavik"_s}, std::nullopt},
        OpacityCase{"fraction", {u"tavik"_s, liveStage, opacity(u"0.45"_s)}, 0.45},
        OpacityCase{"one", {u"tavik"_s, opacity(u"1"_s), liveStage}, 1.0},
        OpacityCase{"zero", {u"tavik"_s, liveStage, opacity(u"0"_s)}, 0.0},
        OpacityCase{"above_one", {u"tavik"_s, liveStage, opacity(u"1.01"_s)}, std::nullopt, true},
        OpacityCase{"negative", {u"tavik"_s, liveStage, opacity(u"-0.1"_s)}, std::nullopt, true},
        OpacityCase{"leading_space", {u"tavik"_s, liveStage, opacity(u" 0.5"_s)}, std::nullopt, true},
        OpacityCase{"trailing_letters", {u"tavik"_s, liveStage, opacity(u"0.5abc"_s)}, std::nullopt, true},
        OpacityCase{"empty", {u"tavik"_s, liveStage, opacity(u""_s)}, std::nullopt, true},
        OpacityCase{"not_a_number", {u"tavik"_s, liveStage, opacity(u"nan"_s)}, std::nullopt, true},
        OpacityCase{"decimal_comma", {u"tavik"_s, liveStage, opacity(u"0,5"_s)}, std::nullopt, true},
        OpacityCase{"twice", {u"tavik"_s, liveStage, opacity(u"0.5"_s), opacity(u"0.5"_s)}, std::nullopt, true},
        OpacityCase{"without_stage", {u"tavik"_s, opacity(u"0.5"_s)}, std::nullopt, true}),
    [](const auto &info) { return std::string(info.param.name); });

// --- refusals, by starting the program ---

struct Refusal {
    const char *name;
    // Without the program name, which QProcess supplies itself.
    QStringList arguments;
    // One complete line of the error output, compared exactly.
    QString text;
};

class LaunchRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(LaunchRefusalTest, WritesTheReasonAndEndsWithAFailureStatus)
{
    // A fresh home for each row, deleted when the test ends. The XDG variables are set as well,
    // because inherited values would otherwise take precedence over HOME.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_STATE_HOME"_s, home.filePath(u"state"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    QProcess tavik;
    tavik.setProcessEnvironment(environment);
    tavik.start(QStringLiteral(TAVIK_BINARY), GetParam().arguments);
    // False also when the program could not be started. The assertion stops here, as the exit code
    // means nothing without a finished process.
    ASSERT_TRUE(tavik.waitForFinished(60000)) << "still running";

    EXPECT_EQ(tavik.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tavik.exitCode(), LaunchArguments::launchRefusedExitStatus);
    // Lines are not trimmed: the text expected for an empty stage ends in a space. Other output,
    // such as library warnings, may surround the expected line.
    const QStringList lines = QString::fromUtf8(tavik.readAllStandardError()).split(u'\n');
    EXPECT_TRUE(lines.contains(GetParam().text)) << lines.join(u'\n').toStdString();
    // A missing directory also lists as empty, so this holds whether or not the folder was
    // created.
    EXPECT_EQ(QDir(home.filePath(u"config/tavik"_s)).entryList(QDir::Files), QStringList())
        << "refused before anything was prepared";
}

// Several rows break more than one rule or sit on a limit, which fixes the order of the checks.
// With display index 9 and stage nope, the message must name the stage. With one screen only index
// 0 exists, so index 1 is the first one refused. Stage and appearance names are case-sensitive:
// Live and Dark are refused.
INSTANTIATE_TEST_SUITE_P(
    Misuse, LaunchRefusalTest,
    ::testing::Values(
        Refusal{"stage_twice",
                {u"--ui-preview=live"_s, u"--ui-preview=live"_s},
                u"--ui-preview may be provided only once"_s},
        Refusal{"stage_in_other_case", {u"--ui-preview=Live"_s}, u"unsupported --ui-preview stage: Live"_s},
        Refusal{"stage_empty", {u"--ui-preview="_s}, u"unsupported --ui-preview stage: "_s},
        Refusal{"stage_refused_before_companions",
                {u"--ui-preview-display=9"_s, u"--ui-preview=nope"_s},
                u"unsupported --ui-preview stage: nope"_s},
        Refusal{"display_id_twice",
                {u"--ui-preview=live"_s, u"--ui-preview-display-id=1"_s, u"--ui-preview-display-id=2"_s},
                u"UI preview display target may be provided only once"_s},
        Refusal{"display_index_twice",
                {u"--ui-preview=live"_s, u"--ui-preview-display=0"_s, u"--ui-preview-display=0"_s},
                u"UI preview display target may be provided only once"_s},
        Refusal{"both_display_forms",
                {u"--ui-preview=live"_s, u"--ui-preview-display-id=1"_s, u"--ui-preview-display=0"_s},
                u"use only one UI preview display target"_s},
        Refusal{"display_without_stage",
                {u"--ui-preview-display=0"_s},
                u"UI preview display target requires --ui-preview"_s},
        Refusal{"display_id_too_large",
                {u"--ui-preview=live"_s, u"--ui-preview-display-id=4294967296"_s},
                u"invalid --ui-preview-display-id value: 4294967296"_s},
        Refusal{"display_id_negative",
                {u"--ui-preview=live"_s, u"--ui-preview-display-id=-1"_s},
                u"invalid --ui-preview-display-id value: -1"_s},
        Refusal{"display_index_equal_to_screen_count",
                {u"--ui-preview=live"_s, u"--ui-preview-display=1"_s},
                u"unavailable --ui-preview-display index: 1"_s},
        Refusal{"display_index_not_a_number",
                {u"--ui-preview=live"_s, u"--ui-preview-display=first"_s},
                u"unavailable --ui-preview-display index: first"_s},
        Refusal{"appearance_twice",
                {u"--ui-preview=live"_s, u"--ui-preview-appearance=dark"_s, u"--ui-preview-appearance=dark"_s},
                u"--ui-preview-appearance may be provided only once"_s},
        Refusal{"appearance_without_stage",
                {u"--ui-preview-appearance=dark"_s},
                u"--ui-preview-appearance requires --ui-preview"_s},
        Refusal{"appearance_unknown",
                {u"--ui-preview=live"_s, u"--ui-preview-appearance=Dark"_s},
                u"unsupported UI preview appearance: Dark"_s},
        Refusal{"opacity_twice",
                {u"--ui-preview=live"_s, u"--ui-preview-background-opacity=0.5"_s,
                 u"--ui-preview-background-opacity=0.5"_s},
                u"--ui-preview-background-opacity may be provided only once"_s},
        Refusal{"opacity_without_stage",
                {u"--ui-preview-background-opacity=0.5"_s},
                u"--ui-preview-background-opacity requires --ui-preview"_s},
        Refusal{"opacity_out_of_range",
                {u"--ui-preview=live"_s, u"--ui-preview-background-opacity=1.5"_s},
                u"invalid --ui-preview-background-opacity value (a number from 0 to 1): 1.5"_s}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
