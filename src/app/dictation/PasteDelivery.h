#pragma once

#include "app/dictation/DictationPasteTarget.h"
#include "app/dictation/DictationSeams.h"

#include "core/async/StoredTask.h"
#include "core/dictation/DictationDelivery.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include <optional>

namespace tavik {

// Paste delivery into the window that was in front when a dictation began: whole segments after a
// quiet period without drafts, the rest at the final result. Every paste, of this dictation or the
// next, waits in one queue for the one before to give the clipboard back a second after its
// Ctrl+V. Main thread; owned by its controller, which hands it each paste.
class PasteDelivery final : public QObject, public DictationDelivery {
    Q_OBJECT

public:
    // `hotKeyHeld` says whether the hot key's own key is still down; empty: never.
    explicit PasteDelivery(Clock &clock, std::function<bool()> hotKeyHeld = {});

    void capturePressTarget() override;
    void forgetPressTarget() override { m_pendingTarget.reset(); }
    const DictationDeliveryLedger &ledger() const { return m_ledger; }

    void reset() override;
    void beginTarget() override;
    void verifyTarget() override;
    void clearTargets() override;
    void validateNext(const QString &current, const QString &next) override;
    void scheduleDelivery(DictationCommit commit, Clock::MonotonicTime lastDraftAt) override;
    void cancelTimer() override { m_timer.cancel(); }
    // Awaits every paste queued so far.
    QCoro::Task<void> awaitRunningCommit() override;
    // Queues the paste of what of `commit` is not yet pasted and awaits it.
    QCoro::Task<void> commitAvailable(DictationCommit commit) override;
    qint64 pastedCharacters() const override;
    QString issuedPrefix() const override { return m_ledger.issuedPrefix(); }

private:
    QCoro::Task<void> runTimer(std::chrono::milliseconds wait, DictationCommit commit, CancelToken token);
    // Queues a paste behind the last one; it is skipped when `wanted` says no once its turn comes.
    QCoro::Task<void> queuePaste(DictationCommit commit, std::function<bool()> wanted);
    QCoro::Task<void> pasteInTurn(std::shared_ptr<QCoro::Task<void>> previous, DictationCommit commit,
                                  std::function<bool()> wanted);
    QCoro::Task<void> pasteNow(DictationCommit commit);

    Clock &m_clock;
    std::function<bool()> m_hotKeyHeld;
    DictationDeliveryLedger m_ledger;
    std::optional<DictationPasteTarget> m_target;
    std::optional<DictationPasteTarget> m_pendingTarget;
    StoredTask m_timer;
    // The last paste queued, with its restoration one second later. Never cancelled: a cancelled
    // or new dictation still gets the clipboard back, and its own pastes wait for that.
    std::shared_ptr<QCoro::Task<void>> m_lastPaste;
};

} // namespace tavik
