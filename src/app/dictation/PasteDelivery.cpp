/*
 * Pastes dictated text in segments and keeps a ledger of what was already sent, so that each paste
 * carries only the part after the issued prefix. Drafts arrive through scheduleDelivery, which
 * restarts the timer, and the final result comes through commitAvailable. Both end in queuePaste,
 * which chains each task behind m_lastPaste. The ledger and target are read when a paste's turn
 * comes, not when it is queued. Coroutines here can outlive the object, so they check a QPointer
 * after waiting before they touch members again.
 */
#include "app/dictation/PasteDelivery.h"

#include "app/dictation/DictationError.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

// Compares encoded bytes, so no Unicode normalization takes place: a precomposed letter does not
// match its decomposed form.
bool beginsWith(const QString &text, const QString &prefix)
{
    return text.toUtf8().startsWith(prefix.toUtf8());
}

} // namespace

PasteDelivery::PasteDelivery(Clock &clock, std::function<bool()> hotKeyHeld)
    : m_clock(clock), m_hotKeyHeld(std::move(hotKeyHeld))
{
}

void PasteDelivery::capturePressTarget()
{
    m_pendingTarget = DictationPasteTarget::begin();
}

// Leaves m_lastPaste alone: a paste still holding the clipboard must stay in the queue for the
// next dictation to wait on.
void PasteDelivery::reset()
{
    m_ledger = {};
    m_timer.cancel();
}

void PasteDelivery::beginTarget()
{
    if (m_pendingTarget) {
        m_target = std::move(m_pendingTarget);
        // A moved-from optional still counts as engaged, so without this reset the next dictation
        // would take an emptied target.
        m_pendingTarget.reset();
    } else {
        m_target = DictationPasteTarget::begin();
    }
}

void PasteDelivery::verifyTarget()
{
    if (m_target)
        m_target->verify();
}

void PasteDelivery::clearTargets()
{
    m_target.reset();
    m_pendingTarget.reset();
}

void PasteDelivery::validateNext(const QString &current, const QString &next)
{
    m_ledger.validateNext(current, next);
}

qint64 PasteDelivery::pastedCharacters() const
{
    return characterCount(m_ledger.issuedPrefix());
}

void PasteDelivery::scheduleDelivery(DictationCommit commit, Clock::MonotonicTime lastDraftAt)
{
    // Cancelled before the checks below, so that a draft with nothing to paste also stops the
    // timer of the draft before it.
    m_timer.cancel();
    const QString &issued = m_ledger.issuedPrefix();
    // Pasted text cannot be taken back, so only an extension is queued: with "one " issued, "one
    // two" goes on, while "on two" and "one " itself stop here.
    if (commit.session.isCancelled() || !beginsWith(commit.committed, issued) || commit.committed == issued)
        return;
    const auto wait = DictationDeliveryTiming::remaining(lastDraftAt, m_clock.monotonicNow());
    qCInfo(lcDictationPaste,
           "dictation segment queued revision=%lld pending_chars=%lld quiet_period_ms=%lld wait_ms=%lld",
           static_cast<long long>(commit.revision),
           static_cast<long long>(characterCount(commit.committed) - characterCount(issued)),
           static_cast<long long>(DictationDeliveryTiming::quietPeriod.count()), static_cast<long long>(wait.count()));
    m_timer.start([this, wait, commit](CancelToken token) { return runTimer(wait, commit, token); });
}

QCoro::Task<void> PasteDelivery::runTimer(std::chrono::milliseconds wait, DictationCommit commit, CancelToken token)
{
    QPointer<PasteDelivery> self(this);
    auto sleeping = m_clock.sleep(wait, token);
    co_await sleeping;
    // A newer draft, the stop or the end of the dictation cancels the timer and takes over, also
    // while the paste waits its turn; a paste that has begun goes on, with its restoration.
    const auto current = [self, token, session = commit.session] {
        return self && !token.isCancelled() && !session.isCancelled();
    };
    if (!current())
        co_return;
    auto pasting = queuePaste(std::move(commit), current);
    co_await pasting;
}

QCoro::Task<void> PasteDelivery::awaitRunningCommit()
{
    // A copy of the pointer keeps the awaited task alive even if a newer paste replaces
    // m_lastPaste meanwhile.
    const std::shared_ptr<QCoro::Task<void>> last = m_lastPaste;
    if (last && !last->isReady())
        co_await *last;
}

QCoro::Task<void> PasteDelivery::commitAvailable(DictationCommit commit)
{
    // The empty predicate means that timer cancellation does not reach this paste; only its
    // session token does.
    auto pasting = queuePaste(std::move(commit), {});
    co_await pasting;
}

QCoro::Task<void> PasteDelivery::queuePaste(DictationCommit commit, std::function<bool()> wanted)
{
    // A QCoro task starts running at once, so pasteInTurn gets the previous task as an argument
    // before m_lastPaste is replaced with its own.
    auto queued = std::make_shared<QCoro::Task<void>>(pasteInTurn(m_lastPaste, std::move(commit), std::move(wanted)));
    m_lastPaste = queued;
    if (!queued->isReady())
        co_await *queued;
}

QCoro::Task<void> PasteDelivery::pasteInTurn(std::shared_ptr<QCoro::Task<void>> previous, DictationCommit commit,
                                             std::function<bool()> wanted)
{
    QPointer<PasteDelivery> self(this);
    if (previous && !previous->isReady())
        co_await *previous;
    // Each paste keeps only the one before it, and only until that one is over.
    previous.reset();
    if (!self || (wanted && !wanted()))
        co_return;
    auto pasting = pasteNow(std::move(commit));
    co_await pasting;
}

QCoro::Task<void> PasteDelivery::pasteNow(DictationCommit commit)
{
    const CancelToken session = commit.session;
    if (session.isCancelled())
        co_return;
    // Errors after the paste may meet a new session: only the one that pasted is failed by them.
    const auto fail = commit.fail;
    QString text;
    try {
        // Worked out only now, because a paste ahead in the queue may have moved the issued prefix
        // since this commit was queued.
        text = m_ledger.pending(commit.committed);
    } catch (const DictationDeliveryError &error) {
        fail(error);
        co_return;
    }
    if (text.isEmpty())
        co_return;
    if (!m_target) {
        fail(DictationError::invalidEvent());
        co_return;
    }
    QPointer<PasteDelivery> self(this);
    // Taken before the first wait, so that the sleep below does not go through `this`, which may
    // be gone by then.
    Clock &clock = m_clock;
    DictationPasteTarget::ClipboardRestore saved;
    try {
        // The wait for released keys suspends: a cancel or a new dictation meanwhile takes over.
        auto pasting = m_target->paste(
            text, clock, {.isCurrent = [session] { return !session.isCancelled(); }, .hotKeyHeld = m_hotKeyHeld});
        saved = co_await pasting;
    } catch (const std::exception &error) {
        fail(error);
        co_return;
    }
    // After a cancel the ledger may already belong to another dictation, and marking this text
    // there would corrupt its prefix.
    if (self && !session.isCancelled()) {
        m_ledger.markIssued(commit.committed);
        qCInfo(lcDictationPaste, "dictation segment paste issued revision=%lld characters=%lld total_sent=%lld",
               static_cast<long long>(commit.revision), static_cast<long long>(characterCount(text)),
               static_cast<long long>(pastedCharacters()));
    }
    // Not cancellable: a cancelled or restarted dictation still gets its clipboard back.
    auto holding = clock.sleep(1s);
    co_await holding;
    try {
        DictationPasteTarget::restore(std::move(saved));
    } catch (const std::exception &error) {
        fail(error);
    }
}

} // namespace tavik
