#pragma once

#include "app/dictation/DictationPasteTarget.h"
#include "app/dictation/DictationSeams.h"

#include "core/async/StoredTask.h"
#include "core/dictation/DictationDelivery.h"

#include <QObject>
#include <QPointer>

#include <functional>

#include <optional>

namespace tavik {

// Paste delivery into the window that was in front when a dictation began: whole segments after a
// quiet period without drafts, the rest at the final result, one paste at a time, each giving the
// clipboard back a second later. Main thread; owned by its controller, which hands it each paste.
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
    QCoro::Task<void> awaitRunningCommit() override;
    QCoro::Task<void> commitAvailable(DictationCommit commit) override;
    qint64 pastedCharacters() const override;
    QString issuedPrefix() const override { return m_ledger.issuedPrefix(); }

private:
    QCoro::Task<void> runTimer(std::chrono::milliseconds wait, DictationCommit commit, CancelToken token);

    Clock &m_clock;
    std::function<bool()> m_hotKeyHeld;
    DictationDeliveryLedger m_ledger;
    std::optional<DictationPasteTarget> m_target;
    std::optional<DictationPasteTarget> m_pendingTarget;
    StoredTask m_timer;
    // The running paste and its restoration one second later. A new dictation forgets it without
    // cancelling it, so that the clipboard still comes back.
    StoredTask m_commit;
};

} // namespace tavik
