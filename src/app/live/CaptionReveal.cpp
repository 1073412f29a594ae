#include "CaptionReveal.h"

#include "app/live/LiveViewClock.h"
#include "core/session/CaptionRevealPolicy.h"
#include "core/util/Clock.h"

#include <QPointer>
#include <QTextBoundaryFinder>

namespace tavik {

namespace {

constexpr auto characterDelay = std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::nanoseconds(CaptionRevealPolicy::characterDelayNanoseconds));

// The grapheme clusters of `text` from `offset` on, each revealed in one step.
QStringList clustersFrom(const QString &text, qsizetype offset)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(offset);
    qsizetype start = offset;
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

} // namespace

CaptionReveal::CaptionReveal(QObject *parent)
    : CaptionReveal(liveViewClock(), parent)
{
}

CaptionReveal::CaptionReveal(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

void CaptionReveal::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    restart();
}

void CaptionReveal::setAnimatesReveal(bool animates)
{
    if (m_animatesReveal == animates)
        return;
    m_animatesReveal = animates;
    Q_EMIT animatesRevealChanged();
    // Turned off: the whole caption at once, and the running reveal must not append to it.
    // Turned on: nothing until the next caption.
    if (!animates && m_isComplete) {
        m_revealTask.cancel();
        setVisibleText(m_text);
    }
}

void CaptionReveal::setReduceMotion(bool reduce)
{
    if (m_reduceMotion == reduce)
        return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

void CaptionReveal::classBegin()
{
    m_isComplete = false;
}

void CaptionReveal::componentComplete()
{
    m_isComplete = true;
    restart();
}

void CaptionReveal::restart()
{
    if (!m_isComplete)
        return;
    m_revealTask.start([self = QPointer(this), &clock = m_clock, target = m_text](CancelToken token) {
        return reveal(self, clock, target, std::move(token));
    });
}

void CaptionReveal::setVisibleText(const QString &text)
{
    if (m_visibleText == text)
        return;
    m_visibleText = text;
    Q_EMIT visibleTextChanged();
}

QCoro::Task<void> CaptionReveal::reveal(QPointer<CaptionReveal> self, Clock &clock, QString target, CancelToken token)
{
    if (!self->m_animatesReveal || self->m_reduceMotion || target.isEmpty()) {
        self->setVisibleText(target);
        co_return;
    }
    self->setVisibleText(CaptionRevealPolicy::visiblePrefix(self->m_visibleText, target));
    const QStringList remaining = clustersFrom(target, self->m_visibleText.size());
    for (const QString &cluster : remaining) {
        co_await clock.sleep(characterDelay, token);
        if (!self || token.isCancelled())
            co_return;
        self->setVisibleText(self->m_visibleText + cluster);
    }
}

} // namespace tavik
