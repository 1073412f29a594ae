/*
 * Formats a latency in ranges whose precision falls as the value grows; the signed overload
 * filters its input and hands on to the unsigned one.
 */
#include "core/session/SegmentLatencyDisplay.h"

using namespace Qt::StringLiterals;

namespace tavik::SegmentLatencyDisplay {

QString text(std::optional<std::uint64_t> milliseconds)
{
    if (!milliseconds)
        return u"-- ms"_s;
    const std::uint64_t ms = *milliseconds;
    if (ms < 1000)
        return QString::number(ms) + u" ms"_s;
    if (ms < 10000)
        return QString::asprintf("%.1f s", static_cast<double>(ms) / 1000.0);
    // Integer rounding: exact for every value, where a double would drift above 2^53.
    const std::uint64_t seconds = ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
    // 10499 gives 10 + 0 and 10500 gives 10 + 1.
    return QString::number(seconds) + u" s"_s;
}

QString text(std::optional<qint64> milliseconds)
{
    // The cast below would turn -1 into a huge unsigned number, so negatives are stopped first.
    if (!milliseconds || *milliseconds < 0)
        return text(std::optional<std::uint64_t>{});
    return text(std::optional<std::uint64_t>{static_cast<std::uint64_t>(*milliseconds)});
}

} // namespace tavik::SegmentLatencyDisplay
