/*
 * Checks the catalog rows and the texts shown during a download with plain values; nothing is
 * fetched. The first test compares the full list for a made-up host with the shorter list of each
 * kind, so the order of rows matters. The second fills progress records by hand and compares their
 * texts exactly.
 */
#include "app/runtime/ModelCatalog.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(ModelCatalog, RowsRolesAndRawValues)
{
    const QList<TavikModelOption> all = TavikModelOption::all(u"downloads.example"_s);
    ASSERT_EQ(all.size(), 6);
    QStringList ids;
    QStringList details;
    for (const TavikModelOption &option : all) {
        ids.append(option.id);
        details.append(option.detail);
        EXPECT_EQ(option.manifestURL.toString(), u"https://downloads.example/tavik/localmodel/manifest.json"_s);
        EXPECT_EQ(option.localMLX, option.downloadable);
    }
    EXPECT_EQ(ids,
              (QStringList{u"mlx-whisper-small"_s, u"qwen3-asr-1.7b"_s, u"mlx-qwen2.5-1.5b"_s,
                           u"qwen2.5-1.5b-realtime"_s, u"mlx-qwen2.5-1.5b-summary"_s, u"deepseek-7b-summary"_s}));
    // The hints under the pickers say where each model runs, once.
    EXPECT_EQ(details,
              (QStringList{u"本机语音识别"_s, u"远端 Spark 语音识别"_s, u"本机翻译"_s, u"远端 Spark 实时翻译"_s,
                           u"本机会议总结"_s, u"远端 Spark 会议总结"_s}));
    // Here first is the index in all of a kind's first row, and its second row follows directly:
    // summary with 4 covers rows 4 and 5.
    const struct {
        TavikModelKind kind;
        int first;
    } roles[] = {{TavikModelKind::asr, 0}, {TavikModelKind::translation, 2}, {TavikModelKind::summary, 4}};
    for (const auto &role : roles) {
        const QList<TavikModelOption> options = TavikModelOption::options(role.kind, u"downloads.example"_s);
        ASSERT_EQ(options.size(), 2);
        EXPECT_EQ(options[0], all[role.first]);
        EXPECT_EQ(options[1], all[role.first + 1]);
        EXPECT_EQ(ModelKind::fromRawValue(ModelKind::rawValue(role.kind)), role.kind);
    }
    EXPECT_EQ(ModelKind::title(TavikModelKind::asr), u"语音识别 ASR"_s);
    EXPECT_EQ(ModelKind::title(TavikModelKind::translation), u"实时翻译"_s);
    EXPECT_EQ(ModelKind::title(TavikModelKind::summary), u"会议总结"_s);
    // A raw value outside the known ones, an empty one included, gives no kind rather than a
    // default.
    EXPECT_EQ(ModelKind::fromRawValue(u"ASR"_s), std::nullopt);
    EXPECT_EQ(ModelKind::fromRawValue(u""_s), std::nullopt);

    TavikModelOption changed = all[0];
    changed.detail = u"other"_s;
    EXPECT_NE(changed, all[0]);
    EXPECT_NE(TavikModelDownloadState::failed(u"a"_s), TavikModelDownloadState::failed(u"b"_s));
}

TEST(ModelCatalog, ProgressTexts)
{
    // The percentage is cut, not rounded: 0.999 gives 99%, so a nearly finished download does not
    // read as complete.
    const struct {
        double fraction;
        const char *percent;
    } percents[] = {{0, "0%"}, {0.999, "99%"}, {1.0, "100%"}, {0.5, "50%"}};
    for (const auto &p : percents) {
        TavikDownloadProgress progress;
        progress.fraction = p.fraction;
        EXPECT_EQ(progress.percentText(), QString::fromUtf8(p.percent));
    }

    // Durations are cut to whole units too: 119 seconds read as 1 minute, and 7322 seconds (two
    // hours and 122 seconds) as 2 hours 2 minutes.
    const struct {
        qint64 seconds;
        const char *text;
    } durations[] = {{0, "0 秒"},       {59, "59 秒"},           {60, "1 分钟"},         {119, "1 分钟"},
                     {3599, "59 分钟"}, {3600, "1 小时 0 分钟"}, {7322, "2 小时 2 分钟"}};
    for (const auto &d : durations)
        EXPECT_EQ(TavikDownloadProgress::formatDuration(d.seconds), QString::fromUtf8(d.text)) << d.seconds;

    TavikDownloadProgress unknown;
    unknown.receivedBytes = 1500000;
    unknown.bytesPerSecond = 1999.9;
    // With no total the size reads as unknown, and with no estimate the time left reads as being
    // computed. Units step by 1000, and 1999.9 bytes a second round to 2.0 kB.
    EXPECT_EQ(unknown.detailText(), u"1.5 MB / 未知大小 · 2.0 kB/秒 · 剩余 计算中"_s);
    TavikDownloadProgress known = unknown;
    known.totalBytes = 3000000000;
    known.etaSeconds = 61;
    EXPECT_EQ(known.detailText(), u"1.5 MB / 3.0 GB · 2.0 kB/秒 · 剩余 1 分钟"_s);
    // In the interface's language, whatever the system's locale.
    EXPECT_EQ(TavikDownloadProgress::byteCount(999), u"999 字节"_s);
    TavikDownloadProgress starting;
    starting.receivedBytes = 27;
    starting.totalBytes = 52400000;
    EXPECT_EQ(starting.detailText(), u"27 字节 / 52.4 MB · 0 字节/秒 · 剩余 计算中"_s);
    EXPECT_NE(unknown, known);
}
