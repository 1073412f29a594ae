/*
 * Holds the fixed list of selectable models and the text forms of roles and download progress.
 * Rows are built anew on each call from the download host, and filtering by role goes through the
 * same full list. A row's id is the key by which the download manager finds its manifest entry,
 * state and folder.
 */
#include "app/runtime/ModelCatalog.h"

#include "core/util/LogText.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tavik {

namespace ModelKind {

const QList<TavikModelKind> &allCases()
{
    static const QList<TavikModelKind> cases{TavikModelKind::asr, TavikModelKind::translation, TavikModelKind::summary};
    return cases;
}

QString rawValue(TavikModelKind kind)
{
    switch (kind) {
    case TavikModelKind::asr:
        return u"asr"_s;
    case TavikModelKind::translation:
        return u"translation"_s;
    case TavikModelKind::summary:
        return u"summary"_s;
    }
    return {};
}

// Searches allCases(), so a role left out of that list cannot be read back even if rawValue()
// knows it. Empty or unknown text gives nullopt.
std::optional<TavikModelKind> fromRawValue(const QString &raw)
{
    for (TavikModelKind kind : allCases()) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QString title(TavikModelKind kind)
{
    switch (kind) {
    case TavikModelKind::asr:
        return u"语音识别 ASR"_s;
    case TavikModelKind::translation:
        return u"实时翻译"_s;
    case TavikModelKind::summary:
        return u"会议总结"_s;
    }
    return {};
}

} // namespace ModelKind

QList<TavikModelOption> TavikModelOption::all(const QString &downloadHost)
{
    // The host may carry a port ("127.0.0.1:8443" for a stand-in service).
    QUrl manifest;
    manifest.setScheme(u"https"_s);
    manifest.setAuthority(downloadHost);
    manifest.setPath(u"/tavik/localmodel/manifest.json"_s);
    using K = TavikModelKind;
    // Ids must differ across roles too, since states and folders are keyed by id alone; the local
    // translation and summary rows share a name but not an id.
    return {
        {u"mlx-whisper-small"_s, K::asr, u"Whisper Small MLX"_s, u"本机语音识别"_s, manifest, true, true},
        {u"qwen3-asr-1.7b"_s, K::asr, u"Qwen3 ASR 1.7B"_s, u"远端 Spark 语音识别"_s, manifest, false, false},
        {u"mlx-qwen2.5-1.5b"_s, K::translation, u"Qwen2.5 1.5B MLX"_s, u"本机翻译"_s, manifest, true, true},
        {u"qwen2.5-1.5b-realtime"_s, K::translation, u"Qwen2.5 1.5B Realtime"_s, u"远端 Spark 实时翻译"_s, manifest,
         false, false},
        {u"mlx-qwen2.5-1.5b-summary"_s, K::summary, u"Qwen2.5 1.5B MLX"_s, u"本机会议总结"_s, manifest, true, true},
        {u"deepseek-7b-summary"_s, K::summary, u"DeepSeek Chat 7B"_s, u"远端 Spark 会议总结"_s, manifest, false, false},
    };
}

QList<TavikModelOption> TavikModelOption::options(TavikModelKind kind, const QString &downloadHost)
{
    QList<TavikModelOption> rows;
    for (const TavikModelOption &option : all(downloadHost)) {
        if (option.kind == kind)
            rows.append(option);
    }
    return rows;
}

QString TavikDownloadProgress::percentText() const
{
    // Truncation keeps an unfinished download from showing 100%: 0.999 gives 99.9 and shows 99%.
    return QString::number(qint64(std::trunc(fraction * 100))) + u'%';
}

QString TavikDownloadProgress::byteCount(qint64 bytes)
{
    return byteSizeText(bytes);
}

QString TavikDownloadProgress::formatDuration(qint64 seconds)
{
    // Each unit is cut to whole values: 3599 gives 59 minutes, and 3725 gives 1 hour and 2
    // minutes.
    if (seconds <= 59)
        return QString::number(seconds) + u" 秒"_s;
    if (seconds < 3600)
        return QString::number(seconds / 60) + u" 分钟"_s;
    return QString::number(seconds / 3600) + u" 小时 "_s + QString::number((seconds / 60) % 60) + u" 分钟"_s;
}

QString TavikDownloadProgress::detailText() const
{
    // An absent total or remaining time gets its own wording; a total of zero is still shown as a
    // size.
    return byteCount(receivedBytes) + u" / "_s + (totalBytes ? byteCount(*totalBytes) : u"未知大小"_s) + u" · "_s
        + byteCount(qint64(std::trunc(bytesPerSecond))) + u"/秒 · 剩余 "_s
        + (etaSeconds ? formatDuration(*etaSeconds) : u"计算中"_s);
}

} // namespace tavik
