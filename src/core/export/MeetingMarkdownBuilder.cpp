/*
 * Collects a meeting's record as a list of Markdown lines and joins them once at the end. The
 * sections come in a fixed order, and a missing summary, an empty list or a caption without text
 * gets a placeholder, so no heading stands over nothing. Only the notice is left out when there is
 * none.
 */
#include "core/export/MeetingMarkdownBuilder.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik::MeetingMarkdownBuilder {

namespace {

QString bulletList(const std::vector<QString> &items)
{
    QStringList lines;
    for (const QString &item : items) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            lines.append(u"- "_s + trimmed);
    }
    if (lines.isEmpty())
        return u"- 无"_s;
    return lines.join(u'\n');
}

QString durationText(const std::vector<Segment> &segments, const std::optional<MeetingSummary> &summary)
{
    std::optional<qint64> durationMs;
    // The summary's duration wins. Without it the latest end of all segments counts, since the
    // last one in the vector need not be the last to end.
    if (summary && summary->duration_ms) {
        durationMs = summary->duration_ms;
    } else if (!segments.empty()) {
        durationMs = std::max_element(segments.begin(), segments.end(), [](const Segment &a, const Segment &b) {
                         return a.end_ms < b.end_ms;
                     })->end_ms;
    }
    if (!durationMs)
        return u"未知"_s;
    const qint64 d = std::max<qint64>(*durationMs, 0);
    // Minutes are not split into hours: 3,725,000 ms gives 62:05. A negative duration was raised
    // to 0 and gives 00:00.
    return QString::asprintf("%02lld:%02lld", d / 60000, (d / 1000) % 60);
}

} // namespace

QString build(const QString &meetingID, const std::vector<Segment> &segments,
              const std::optional<MeetingSummary> &summary, const std::optional<QString> &reviewError)
{
    QStringList lines;
    lines << (meetingID.isEmpty() ? u"# 会议记录"_s : u"# 会议记录 "_s + meetingID) << QString();
    lines << u"- 会议时长: "_s + durationText(segments, summary) << QString();

    lines << u"## 摘要"_s << QString();
    const QString summaryText = summary ? summary->summary.trimmed() : QString();
    lines << (summaryText.isEmpty() ? u"暂无可用摘要。"_s : summaryText) << QString();

    QStringList notices;
    if (summary && summary->review_warning)
        notices << summary->review_warning->trimmed();
    if (reviewError)
        notices << reviewError->trimmed();
    // In Qt a null string equals an empty one, so this drops the notices that held only white
    // space.
    notices.removeAll(QString());
    if (!notices.isEmpty())
        lines << u"> 注意："_s + notices.join(u"；"_s) << QString();

    static const std::vector<QString> none;
    lines << u"## 决策"_s << QString() << bulletList(summary ? summary->decisions : none) << QString();
    lines << u"## 待办"_s << QString() << bulletList(summary ? summary->action_items : none) << QString();
    lines << u"## 风险"_s << QString() << bulletList(summary ? summary->risks : none) << QString();

    lines << u"## 字幕"_s << QString();
    std::vector<const Segment *> ordered;
    ordered.reserve(segments.size());
    for (const Segment &segment : segments)
        ordered.push_back(&segment);
    // Sorting pointers copies no segment and leaves the caller's order alone. Captions that start
    // together go by id.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Segment *a, const Segment *b) {
        return a->start_ms != b->start_ms ? a->start_ms < b->start_ms : a->id < b->id;
    });
    for (const Segment *segment : ordered) {
        const QString time = QString::asprintf("%.1f", double(segment->start_ms) / 1000.0);
        const QString speaker = segment->speaker.isEmpty() ? u"未知"_s : segment->speaker;
        const QString translation = segment->translation.trimmed();
        const QString text = segment->text.trimmed();
        const QString shown = !translation.isEmpty() ? translation : !text.isEmpty() ? text : u"(无文本)"_s;
        lines << u"- "_s + time + u"s **"_s + speaker + u"**: "_s + shown;
        // The original gets its own line only when it adds something: a text equal to its
        // translation is printed once.
        if (!translation.isEmpty() && !text.isEmpty() && translation != text)
            lines << u"  - 原文: "_s + text;
    }
    if (segments.empty())
        lines << u"- 暂无已保存字幕"_s;

    // Whatever the last line holds, the document ends in exactly one newline.
    return lines.join(u'\n').trimmed() + u'\n';
}

} // namespace tavik::MeetingMarkdownBuilder
