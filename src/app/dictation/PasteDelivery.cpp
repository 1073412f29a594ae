#include "app/dictation/PasteDelivery.h"

#include "app/dictation/DictationController.h"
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

PasteDelivery::PasteDelivery(DictationController &controller, Clock &clock)
    : m_controller(&controller), m_clock(clock)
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

void PasteDelivery::scheduleDelivery()
{
    m_timer.cancel();
    DictationController *controller = m_controller;
    if (!controller || controller->phase() != DictationController::Phase::recording || !controller->raw().isEmpty()
        || controller->polishedRevision() != controller->revision()
        || !beginsWith(controller->polished(), m_ledger.issuedPrefix())
        || controller->polished() == m_ledger.issuedPrefix() || !controller->lastDraftAt()) {
        return;
    }
    const QUuid session = controller->sessionID();
    const auto wait = DictationDeliveryTiming::remaining(*controller->lastDraftAt(), m_clock.monotonicNow());
    qCInfo(lcDictationPaste, "dictation segment queued revision=%lld pending_chars=%lld quiet_period_ms=%lld wait_ms=%lld",
           static_cast<long long>(controller->revision()),
           static_cast<long long>(characterCount(controller->polished()) - characterCount(m_ledger.issuedPrefix())),
           static_cast<long long>(DictationDeliveryTiming::quietPeriod.count()), static_cast<long long>(wait.count()));
    m_timer.start([this, wait, session](CancelToken token) { return runTimer(wait, session, token); });
}

QCoro::Task<void> PasteDelivery::runTimer(std::chrono::milliseconds wait, QUuid session, CancelToken token)
{
    QPointer<PasteDelivery> self(this);
    auto sleeping = m_clock.sleep(wait, token);
    co_await sleeping;
    const auto current = [&] {
        return self && !token.isCancelled() && m_controller && m_controller->sessionID() == session;
    };
    if (!current())
        co_return;
    auto previous = m_commit.wait();
    co_await previous;
    if (!current())
        co_return;
    DictationController *controller = m_controller;
    if (controller->phase() != DictationController::Phase::recording || !controller->raw().isEmpty()
        || controller->polishedRevision() != controller->revision()) {
        co_return; // a newer draft, the stop or the next session takes over
    }
    // The commit runs in its own stored task: a draft that cancels this timer must not stop a
    // paste that has begun, nor its restoration of the clipboard.
    m_commit.start([this](CancelToken) { return commitAvailable(); });
    auto committing = m_commit.wait();
    co_await committing;
}

QCoro::Task<void> PasteDelivery::awaitRunningCommit()
{
    auto running = m_commit.wait();
    co_await running;
}

QCoro::Task<void> PasteDelivery::commitAvailable()
{
    QPointer<DictationController> controller = m_controller;
    if (!controller)
        co_return;
    const auto phase = controller->phase();
    if (phase != DictationController::Phase::recording && phase != DictationController::Phase::processing)
        co_return;
    const QUuid session = controller->sessionID();
    if (!controller->raw().isEmpty() || controller->polishedRevision() != controller->revision()) {
        controller->failDelivery(DictationError::invalidEvent());
        co_return;
    }
    const QString committed = controller->polished();
    QString text;
    try {
        text = m_ledger.pending(committed);
    } catch (const DictationDeliveryError &error) {
        controller->failDelivery(error);
        co_return;
    }
    if (text.isEmpty())
        co_return;

    // Errors after the paste may meet a new session: only the one that pasted is failed by them.
    const auto fail = [controller, session](const std::exception &error) {
        if (controller && controller->sessionID() == session) {
            controller->failDelivery(error);
        } else {
            qCCritical(lcDictationPaste, "dictation prior-session clipboard restoration failed error=%s",
                       qUtf8Printable(describeError(error)));
        }
    };
    if (!m_target) {
        fail(DictationError::invalidEvent());
        co_return;
    }
    QPointer<PasteDelivery> self(this);
    Clock &clock = m_clock;
    DictationPasteTarget::ClipboardRestore saved;
    try {
        // The wait for released keys suspends: a cancel or a new dictation meanwhile takes over.
        auto pasting = m_target->paste(text, clock, [controller, session] {
            return controller && controller->sessionID() == session;
        });
        saved = co_await pasting;
    } catch (const std::exception &error) {
        fail(error);
        co_return;
    }
    if (self && controller && controller->sessionID() == session) {
        m_ledger.markIssued(committed);
        qCInfo(lcDictationPaste, "dictation segment paste issued revision=%lld characters=%lld total_sent=%lld",
               static_cast<long long>(controller ? controller->revision() : 0),
               static_cast<long long>(characterCount(text)), static_cast<long long>(pastedCharacters()));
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
