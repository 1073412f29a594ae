#include "CaptionReveal.h"

#include "app/live/LiveViewClock.h"
#include "core/async/StoredTask.h"
#include "core/session/CaptionRevealPolicy.h"
#include "core/util/Clock.h"

#include <QTextBoundaryFinder>

#include <map>

namespace tavik {

namespace {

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

// The one tick of every running reveal of a clock. Each reveal on its own would draw a frame per
// character out of step with the others (a source line and its translation: twice the frames);
// on one tick they change together. It runs only while some reveal has characters left, and lives
// as long as a reveal of its clock does.
class CaptionRevealTicker : public std::enable_shared_from_this<CaptionRevealTicker> {
public:
    explicit CaptionRevealTicker(Clock &clock) : m_clock(clock) {}

    static std::shared_ptr<CaptionRevealTicker> of(Clock &clock)
    {
        static std::map<Clock *, std::weak_ptr<CaptionRevealTicker>> tickers;
        std::erase_if(tickers, [](const auto &entry) { return entry.second.expired(); });
        std::weak_ptr<CaptionRevealTicker> &slot = tickers[&clock];
        std::shared_ptr<CaptionRevealTicker> ticker = slot.lock();
        if (!ticker) {
            ticker = std::make_shared<CaptionRevealTicker>(clock);
            slot = ticker;
        }
        return ticker;
    }

    // A reveal that joins while the tick runs shows its first cluster on the next tick, so at most
    // 18 ms after its caption arrived.
    void join(CaptionReveal *reveal)
    {
        if (!m_reveals.contains(reveal))
            m_reveals.append(reveal);
        if (m_tick.isRunning())
            return;
        m_tick.start([ticker = weak_from_this(), &clock = m_clock](CancelToken token) {
            return run(ticker, clock, std::move(token));
        });
    }

    // The tick notices that nobody is left at its next step and ends.
    void leave(CaptionReveal *reveal) { m_reveals.removeAll(reveal); }

private:
    static QCoro::Task<void> run(std::weak_ptr<CaptionRevealTicker> weak, Clock &clock, CancelToken token)
    {
        for (;;) {
            co_await clock.sleep(CaptionRevealPolicy::characterDelay, token);
            const std::shared_ptr<CaptionRevealTicker> self = weak.lock();
            if (!self || token.isCancelled())
                co_return;
            // A step can end its own reveal, or through a binding start another, which then waits
            // for the next tick.
            const QList<CaptionReveal *> due = self->m_reveals;
            for (CaptionReveal *reveal : due) {
                if (self->m_reveals.contains(reveal))
                    reveal->step();
            }
            if (self->m_reveals.isEmpty())
                co_return;
        }
    }

    Clock &m_clock;
    QList<CaptionReveal *> m_reveals;
    StoredTask m_tick;
};

CaptionReveal::CaptionReveal(QObject *parent) : CaptionReveal(liveViewClock(), parent) {}

CaptionReveal::CaptionReveal(Clock &clock, QObject *parent) : QObject(parent), m_ticker(CaptionRevealTicker::of(clock))
{
}

CaptionReveal::~CaptionReveal()
{
    m_ticker->leave(this);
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
        stop();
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
    stop();
    if (!m_animatesReveal || m_reduceMotion || m_text.isEmpty()) {
        setVisibleText(m_text);
        return;
    }
    const QString target = m_text;
    setVisibleText(CaptionRevealPolicy::visiblePrefix(m_visibleText, target));
    // Showing the prefix may have set a newer text through a binding, which restarted already.
    if (m_text != target)
        return;
    m_pendingClusters = clustersFrom(target, m_visibleText.size());
    if (!m_pendingClusters.isEmpty())
        m_ticker->join(this);
}

void CaptionReveal::step()
{
    if (m_pendingClusters.isEmpty()) {
        stop();
        return;
    }
    const QString cluster = m_pendingClusters.takeFirst();
    if (m_pendingClusters.isEmpty())
        m_ticker->leave(this);
    setVisibleText(m_visibleText + cluster);
}

void CaptionReveal::stop()
{
    m_pendingClusters.clear();
    m_ticker->leave(this);
}

void CaptionReveal::setVisibleText(const QString &text)
{
    if (m_visibleText == text)
        return;
    m_visibleText = text;
    Q_EMIT visibleTextChanged();
}

} // namespace tavik
