/*
 * Checks the text and decision functions behind the settings screen: where a backend address
 * points, how the connection state is shown, which model choice survives and when removals are
 * allowed. The table-driven tests stream the input or row name into the failure message, since one
 * body covers many rows. Location and plaintext warning are asked of the same address but answered
 * independently. The three removal functions are asked of the same conditions, so that button,
 * warning and refusal can be compared. The tests share no state.
 */
#include "app/settings/SettingsPolicy.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The plaintext flag means that a warning is due, not simply that the scheme is http: loopback
// addresses over http expect false.
struct AddressCase {
    const char *text;
    BackendLocation location;
    bool plaintext;
};

TEST(SettingsPolicyTest, AddressGivesLocationAndPlaintextWarning)
{
    // The loopback host on port 18081 is remote because of its port, yet gets no plaintext warning
    // because its host is loopback. The scheme decides the warning, in any letter case, and the
    // port does not, so http on port 443 still warns. Blank text counts as local, while text that
    // yields no host counts as remote without a warning.
    const AddressCase cases[] = {
        {"", BackendLocation::local, false},
        {"   \n\t", BackendLocation::local, false},
        // Only the runtime's own port on a loopback host is local, whatever the scheme or path.
        {"http://127.0.0.1:18080", BackendLocation::local, false},
        {"https://127.0.0.1:18080/v1", BackendLocation::local, false},
        {"ws://127.0.0.1:18080", BackendLocation::local, false},
        {" http://LOCALHOST:18080 ", BackendLocation::local, false},
        {"http://[::1]:18080", BackendLocation::local, false},
        {"http://127.0.0.1", BackendLocation::remote, false},
        {"http://127.0.0.1:18081", BackendLocation::remote, false},
        {"http://localhost:8080", BackendLocation::remote, false},
        // A loopback-looking host that is not one of the three literals is a remote host.
        {"http://127.0.0.2:18080", BackendLocation::remote, true},
        {"https://backend.example.com", BackendLocation::remote, false},
        {"http://192.168.1.20:18080", BackendLocation::remote, true},
        {"HTTP://10.0.0.5", BackendLocation::remote, true},
        {"Http://backend.example.com:443/api", BackendLocation::remote, true},
        // Text that does not parse as a URL, and addresses without a host.
        {"http://exa mple.com", BackendLocation::remote, false},
        {"http://[::1", BackendLocation::remote, false},
        {"127.0.0.1:18080", BackendLocation::remote, false},
        {"localhost:18080", BackendLocation::remote, false},
        {"http:", BackendLocation::remote, false},
        {"backend.example.com", BackendLocation::remote, false},
    };
    for (const AddressCase &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(SettingsPolicy::backendLocation(text), c.location) << c.text;
        EXPECT_EQ(SettingsPolicy::isRemotePlaintext(text), c.plaintext) << c.text;
    }
}

// Builds a ready state from a health reply with ok set, leaving mode and degraded as the two
// values the status row reacts to.
BackendState readyWith(const QString &mode, bool degraded)
{
    HealthResponse health;
    health.ok = true;
    health.engine_mode = mode;
    health.degraded = degraded;
    return BackendState::ready(health);
}

TEST(SettingsPolicyTest, StatusRowFollowsTheBackendState)
{
    using Status = SettingsPolicy::ConnectionStatus;
    const Status connected{u"green"_s, u"已连接"_s, u"checkmark.circle.fill"_s};
    const Status nonStrict{u"orange"_s, u"已连接，非严格模式"_s, u"exclamationmark.triangle.fill"_s};
    EXPECT_EQ(SettingsPolicy::connectionStatus(BackendState::checking()), (Status{u"spinner"_s, {}, {}}));
    EXPECT_EQ(SettingsPolicy::connectionStatus(BackendState::unavailable(u"connection refused"_s)),
              (Status{u"red"_s, u"不可用"_s, u"xmark.circle.fill"_s}));
    // Green needs both the exact mode "strict" and degraded false. The comparison is
    // case-sensitive, so "Strict" lands in the orange row along with "development".
    EXPECT_EQ(SettingsPolicy::connectionStatus(readyWith(u"strict"_s, false)), connected);
    EXPECT_EQ(SettingsPolicy::connectionStatus(readyWith(u"strict"_s, true)), nonStrict);
    EXPECT_EQ(SettingsPolicy::connectionStatus(readyWith(u"development"_s, false)), nonStrict);
    EXPECT_EQ(SettingsPolicy::connectionStatus(readyWith(u"Strict"_s, false)), nonStrict);
}

TEST(SettingsPolicyTest, LocalSelectionsReplaceRemoteEmptyAndUnknownChoices)
{
    // A stored choice is kept only on an exact, case-sensitive match. The capitalised name yields
    // the lower-case entry because that is the first option, not because case is ignored.
    const QStringList local{u"mlx-whisper-small"_s};
    const std::pair<QString, QString> cases[] = {
        {u"mlx-whisper-small"_s, u"mlx-whisper-small"_s},
        {u"qwen3-asr-1.7b"_s, u"mlx-whisper-small"_s},
        {QString(), u"mlx-whisper-small"_s},
        {u"no-such-model"_s, u"mlx-whisper-small"_s},
        {u"MLX-WHISPER-SMALL"_s, u"mlx-whisper-small"_s},
    };
    for (const auto &[stored, expected] : cases)
        EXPECT_EQ(SettingsPolicy::normalizedLocalSelection(stored, local), expected) << stored.toStdString();
    // The first local option wins when the choice names none of them.
    EXPECT_EQ(SettingsPolicy::normalizedLocalSelection(u"x"_s, {u"a"_s, u"b"_s}), u"a"_s);
    EXPECT_EQ(SettingsPolicy::normalizedLocalSelection(u"b"_s, {u"a"_s, u"b"_s}), u"b"_s);
}

TEST(SettingsPolicyTest, TabTexts)
{
    // One decimal is printed even for whole percentages, so 0.05 gives "5.0%" and 1 gives
    // "100.0%".
    const std::pair<double, const char *> opacities[] = {
        {0, "0.0%"}, {0.05, "5.0%"}, {0.3, "30.0%"}, {0.35, "35.0%"}, {1, "100.0%"}};
    for (const auto &[opacity, text] : opacities)
        EXPECT_EQ(SettingsPolicy::backgroundOpacityText(opacity), QString::fromUtf8(text)) << opacity;

    // Truncated, never rounded up: a download is at 100% only when it is complete.
    const std::pair<double, const char *> progresses[] = {{0, "0%"},      {0.29, "29%"},      {0.42, "42%"},
                                                          {0.999, "99%"}, {0.9999999, "99%"}, {1, "100%"}};
    // 0.29 is the delicate row: in double arithmetic 0.29 * 100 falls just below 29, so a plain
    // cast to an integer would give 28%. The function has to absorb that error and still hold
    // 0.9999999 at 99%.
    for (const auto &[progress, text] : progresses)
        EXPECT_EQ(SettingsPolicy::downloadPercentText(progress), QString::fromUtf8(text)) << progress;

    EXPECT_EQ(SettingsPolicy::versionText(u"1.4.0"_s, u"57"_s), u"1.4.0（构建 57）"_s);
    // Zero is written in bytes rather than as 0.0 MB, and the total uses decimal units: 52400000 /
    // 1000000 = 52.4.
    EXPECT_EQ(SettingsPolicy::byteCountText(0, 52'400'000), u"0 字节 / 52.4 MB"_s);
}

} // namespace

namespace {

TEST(SettingsPolicyTest, FoldersUnderTheHomeAreShownFromTilde)
{
    // The home is replaced only at a whole path component, so /home/adam is not taken for a folder
    // under /home/ada. A trailing slash on either path makes no difference. A home of "/" or an
    // empty one leaves the folder unchanged; otherwise /data/tavik would become ~/data/tavik.
    const struct {
        const char *folder;
        const char *home;
        const char *shown;
    } cases[] = {
        {"/home/ada/.local/share/tavik", "/home/ada", "~/.local/share/tavik"},
        {"/home/ada/profile/data/tavik/", "/home/ada/", "~/profile/data/tavik"},
        {"/home/ada", "/home/ada", "~"},
        {"/home/adam/.config/tavik", "/home/ada", "/home/adam/.config/tavik"},
        {"/srv/run/profile/data/tavik", "/home/ada", "/srv/run/profile/data/tavik"},
        {"/data/tavik", "/", "/data/tavik"},
        {"/data/tavik", "", "/data/tavik"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SettingsPolicy::folderText(QString::fromUtf8(c.folder), QString::fromUtf8(c.home)),
                  QString::fromUtf8(c.shown))
            << c.folder;
    }
    EXPECT_EQ(SettingsPolicy::runtimeLocationText(u"/home/ada/p/data/tavik"_s, u"/home/ada"_s),
              u"MLX、FastAPI、Python 和 Opus 运行组件位于 ~/p/data/tavik；完全卸载会一并删除。"_s);
    // Each folder is shortened on its own, so one under the home and one outside it can stand in
    // the same list.
    EXPECT_EQ(SettingsPolicy::removedFoldersText({u"/home/ada/.local/share/tavik"_s, u"/x/tavik"_s}, u"/home/ada"_s),
              u"完全卸载删除的文件夹：~/.local/share/tavik、/x/tavik"_s);
}

TEST(SettingsPolicyTest, RemovalsWaitForTheMeetingTheRuntimeWorkAndEachOther)
{
    using Conditions = SettingsPolicy::RemovalConditions;
    // A default Conditions has canEditConnectionSettings false, which stands for a running
    // meeting, so the rows without a meeting must set it.
    const Conditions idle{.canEditConnectionSettings = true};
    struct Row {
        const char *name;
        Conditions conditions;
        bool enabled;
        QString warning;
        std::optional<SettingsRemovalError::Case> refusal;
    };
    const QString meetingWarning = u"结束当前会议并返回开始页后才能删除模型或卸载"_s;
    const QString busyWarning = u"模型或运行组件仍在处理，请先取消或等待结束"_s;
    using Case = SettingsRemovalError::Case;
    // A meeting outranks a download when both hold, in the warning as well as in the refusal.
    // Download, install and preparation share one warning and one refusal kind.
    const Row rows[] = {
        {"idle", idle, true, {}, std::nullopt},
        {"meeting", {}, false, meetingWarning, Case::activeMeeting},
        {"meeting and download", {.isModelDownloading = true}, false, meetingWarning, Case::activeMeeting},
        {"download",
         {.canEditConnectionSettings = true, .isModelDownloading = true},
         false,
         busyWarning,
         Case::activeDownload},
        {"runtime install",
         {.canEditConnectionSettings = true, .hasActiveInstall = true},
         false,
         busyWarning,
         Case::activeDownload},
        {"preparation",
         {.canEditConnectionSettings = true, .isPreparationBusy = true},
         false,
         busyWarning,
         Case::activeDownload},
        // These two only disable the buttons: they say nothing and refuse nothing of their own.
        {"runtime stopping",
         {.canEditConnectionSettings = true, .isLocalStopInProgress = true},
         false,
         {},
         std::nullopt},
        {"removal running", {.canEditConnectionSettings = true, .isRemovalInProgress = true}, false, {}, std::nullopt},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(SettingsPolicy::destructiveActionsEnabled(row.conditions), row.enabled) << row.name;
        EXPECT_EQ(SettingsPolicy::removalWarning(row.conditions), row.warning) << row.name;
        const auto refusal = SettingsPolicy::removalRefusal(row.conditions);
        // Presence is compared first, and the kind just when both sides have one, so a mismatch is
        // reported as a failure and no empty optional is dereferenced.
        EXPECT_EQ(refusal.has_value(), row.refusal.has_value()) << row.name;
        if (refusal && row.refusal)
            EXPECT_EQ(refusal->kind(), *row.refusal) << row.name;
    }
    EXPECT_EQ(SettingsRemovalError::activeMeeting().description(), u"当前会议尚未结束，未执行删除"_s);
    EXPECT_EQ(SettingsRemovalError::activeDownload().description(), u"模型或运行组件仍在处理，未执行删除"_s);
}

} // namespace
