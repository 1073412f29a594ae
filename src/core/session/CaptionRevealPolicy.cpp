/*
 * Walks two captions in step, one grapheme cluster at a time, to find how much of the new one is
 * already shown.
 */
#include "core/session/CaptionRevealPolicy.h"

#include <QStringView>
#include <QTextBoundaryFinder>

namespace tavik::CaptionRevealPolicy {

QString visiblePrefix(const QString &current, const QString &target)
{
    QTextBoundaryFinder shown(QTextBoundaryFinder::Grapheme, current);
    QTextBoundaryFinder wanted(QTextBoundaryFinder::Grapheme, target);
    qsizetype shownStart = 0;
    qsizetype wantedStart = 0;
    for (;;) {
        const qsizetype shownEnd = shown.toNextBoundary();
        const qsizetype wantedEnd = wanted.toNextBoundary();
        // toNextBoundary() gives -1 past the end, so the shorter caption ends the walk.
        if (shownEnd < 0 || wantedEnd < 0)
            break;
        // Compared cluster by cluster, so a base letter that gained a combining mark differs.
        if (QStringView(current).sliced(shownStart, shownEnd - shownStart)
            != QStringView(target).sliced(wantedStart, wantedEnd - wantedStart))
            break;
        shownStart = shownEnd;
        wantedStart = wantedEnd;
    }
    // wantedStart is the end of the last equal cluster: "abc" against "abd" gives "ab".
    return target.left(wantedStart);
}

} // namespace tavik::CaptionRevealPolicy
