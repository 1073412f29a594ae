/*
 * Decides when a new caption may replace the one on show. offer() passes a refinement of the shown
 * caption through at once, but makes a different one wait until the shown one has been revealed
 * and read. Both ways end in present(), which moves the hold and emits the signal; a single wait
 * task delivers the waiting caption when the hold runs out.
 */
#include "app/live/CaptionRoll.h"

#include "app/live/LiveViewClock.h"
#include "core/session/CaptionRevealPolicy.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

struct CaptionIdentity {
    QString token;
    QString speaker;
};

// Splits at the first bar: "segment:7|A" gives token "segment:7" and speaker "A". Without a bar
// the whole id is the token and the speaker is empty.
CaptionIdentity identityOf(const QString &id)
{
    const qsizetype bar = id.indexOf(u'|');
    if (bar < 0)
        return {id, {}};
    return {id.left(bar), id.mid(bar + 1)};
}

// A preview's token is "preview:<source>:<revision>".
struct PreviewToken {
    QString source;
    qint64 revision = 0;
};

std::optional<PreviewToken> previewOf(const QString &token)
{
    // "preview:mic:3" gives source "mic" and revision 3; a source containing a colon makes four
    // parts and is not taken as a preview.
    const QStringList parts = token.split(u':');
    if (parts.size() != 3 || parts.at(0) != u"preview"_s)
        return std::nullopt;
    bool isNumber = false;
    const qint64 revision = parts.at(2).toLongLong(&isNumber);
    if (!isNumber)
        return std::nullopt;
    return PreviewToken{parts.at(1), revision};
}

} // namespace

CaptionRoll::CaptionRoll(QObject *parent) : CaptionRoll(liveViewClock(), parent) {}

CaptionRoll::CaptionRoll(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

// True when the new id refines the shown one. After "preview:mic:3|A", "preview:mic:4|A" continues
// it, but a repeated or older revision, or another speaker, does not.
bool CaptionRoll::continues(const QString &shownID, const QString &id)
{
    const CaptionIdentity shown = identityOf(shownID);
    const CaptionIdentity next = identityOf(id);
    if (shown.speaker != next.speaker)
        return false;
    // A final caption is finished: whatever follows is another one.
    const std::optional<PreviewToken> shownPreview = previewOf(shown.token);
    if (!shownPreview)
        return false;
    if (const std::optional<PreviewToken> nextPreview = previewOf(next.token))
        return nextPreview->source == shownPreview->source && nextPreview->revision > shownPreview->revision;
    // Only a source caption names its speaker, which ties a final text to its preview.
    return next.token.startsWith(u"segment:"_s) && !next.speaker.isEmpty();
}

void CaptionRoll::offer(const QString &id, const QString &text, const QVariant &payload)
{
    if (!m_shownID) {
        present({id, text, payload}, true, {});
        return;
    }
    if (id == *m_shownID || continues(*m_shownID, id)) {
        present({id, text, payload}, false, m_shownText);
        return;
    }
    // Holds just the newest caption; one still waiting is overwritten and never shown.
    m_waiting = Caption{id, text, payload};
    if (m_clock.monotonicNow() >= m_holdUntil) {
        presentWaiting();
        return;
    }
    // A running task reads m_waiting only when it wakes, so it also serves captions offered later.
    if (!m_waitTask.isRunning())
        m_waitTask.start([self = QPointer(this), &clock = m_clock](CancelToken token) {
            return waitForHold(self, clock, std::move(token));
        });
}

void CaptionRoll::present(const Caption &caption, bool rolls, const QString &shownText)
{
    // The shown part stays; a reader needs the new rest revealed, then time to read it.
    const qint64 revealed = characterCount(CaptionRevealPolicy::visiblePrefix(shownText, caption.text));
    // With 18 ms a character, going from "Hello" to "Hello you" leaves 4 to reveal: 72 ms plus the
    // reading time.
    const qint64 unrevealed = characterCount(caption.text) - revealed;
    if (!caption.text.isEmpty()) {
        const Clock::MonotonicTime until =
            m_clock.monotonicNow() + CaptionRevealPolicy::characterDelay * unrevealed + readingTime;
        // A refinement can lengthen the hold but not shorten it; a roll starts a new one.
        m_holdUntil = rolls ? until : std::max(m_holdUntil, until);
    } else if (rolls) {
        // An empty caption needs no reading, so the next may replace it at once.
        m_holdUntil = m_clock.monotonicNow();
    }
    // Stored before the signal, so that a slot calling offer() compares against the new caption.
    m_shownID = caption.id;
    m_shownText = caption.text;
    Q_EMIT presented(caption.payload, rolls);
}

void CaptionRoll::presentWaiting()
{
    if (!m_waiting)
        return;
    const Caption caption = std::move(*m_waiting);
    // Cleared before presenting, since a slot may offer another caption, which a later reset would
    // discard.
    m_waiting.reset();
    present(caption, true, {});
}

QCoro::Task<void> CaptionRoll::waitForHold(QPointer<CaptionRoll> self, Clock &clock, CancelToken token)
{
    // The shown caption's hold grows while it is refined.
    while (self && clock.monotonicNow() < self->m_holdUntil) {
        // Rounded up, so that a remainder under a millisecond does not become a sleep of zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(self->m_holdUntil - clock.monotonicNow());
        co_await clock.sleep(left, token);
    }
    // Checked again because the roll may have been destroyed during the sleep.
    if (self)
        self->presentWaiting();
}

} // namespace tavik
