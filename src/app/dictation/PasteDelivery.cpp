#include "app/dictation/PasteDelivery.h"

#include "app/dictation/DictationError.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"


using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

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

void PasteDelivery::reset()
{
    m_ledger = {};
    m_timer.cancel();
}

void PasteDelivery::beginTarget()
{
    if (m_pendingTarget) {
        m_target = std::move(m_pendingTarget);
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
    m_timer.cancel();
    const QString &issued = m_ledger.issuedPrefix();
    if (commit.session.isCancelled() || !beginsWith(commit.committed, issued) || commit.committed == issued)
        return;
    const auto wait = DictationDeliveryTiming::remaining(lastDraftAt, m_clock.monotonicNow());
    qCInfo(lcDictationPaste, "dictation segment queued revision=%lld pending_chars=%lld quiet_period_ms=%lld wait_ms=%lld",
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
    // A newer draft, the stop or the end of the dictation cancels the timer and takes over.
    const auto current = [&] { return self && !token.isCancelled() && !commit.session.isCancelled(); };
    if (!current())
        co_return;
    auto previous = m_commit.wait();
    co_await previous;
    if (!current())
        co_return;
    // The commit runs in its own stored task: a draft that cancels this timer must not stop a
    // paste that has begun, nor its restoration of the clipboard.
    m_commit.start([this, commit](CancelToken) { return commitAvailable(commit); });
    auto committing = m_commit.wait();
    co_await committing;
}

QCoro::Task<void> PasteDelivery::awaitRunningCommit()
{
    auto running = m_commit.wait();
    co_await running;
}

QCoro::Task<void> PasteDelivery::commitAvailable(DictationCommit commit)
{
    const CancelToken session = commit.session;
    if (session.isCancelled())
        co_return;
    // Errors after the paste may meet a new session: only the one that pasted is failed by them.
    const auto fail = commit.fail;
    QString text;
    try {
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
    Clock &clock = m_clock;
    DictationPasteTarget::ClipboardRestore saved;
    try {
        // The wait for released keys suspends: a cancel or a new dictation meanwhile takes over.
        auto pasting = m_target->paste(text, clock,
                                       {.isCurrent = [session] { return !session.isCancelled(); },
                                        .hotKeyHeld = m_hotKeyHeld});
        saved = co_await pasting;
    } catch (const std::exception &error) {
        fail(error);
        co_return;
    }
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
