/*
 * Sorts subtitle event names into passing and lasting ones by exact, case-sensitive comparison
 * with three literals.
 */
#include "core/session/LiveNoticePolicy.h"

using namespace Qt::StringLiterals;

namespace tavik::LiveNoticePolicy {

bool isTransientSubtitleEvent(const QString &type)
{
    return type == u"translation_delayed"_s || type == u"translation_error"_s || type == u"preview_error"_s;
}

} // namespace tavik::LiveNoticePolicy
