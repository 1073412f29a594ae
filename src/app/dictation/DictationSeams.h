#pragma once

#include "core/async/CancelToken.h"
#include "core/util/Clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace tavik {

// What a delivery is handed for one paste: the dictation it belongs to, its committed text, and
// the way back to that dictation.
struct DictationCommit {
    // Trips once that dictation has ended (cancelled, failed or replaced by a new start).
    CancelToken session;
    // The polished text; raw is empty and the polished text is of the latest revision.
    QString committed;
    qint64 revision = 0;
    // Fails that dictation while it is the current one; later failures are only logged.
    std::function<void(const std::exception &)> fail;
    // What the draft window tells the user to do with the delivered text.
    std::function<void(const QString &)> notice;
};

// Delivery of polished text into the application that was in front, as the dictation controller
// drives it: the paste target, the ledger of what was pasted, the quiet-period timer and the
// running commit. Main thread. Until paste delivery exists, `NoDictationDelivery` stands here.
class DictationDelivery {
public:
    virtual ~DictationDelivery() = default;

    // A new dictation: the ledger empties, the timer stops, a running commit is forgotten.
    virtual void reset() = 0;
    // Takes the target a hot-key press recorded, or records the application in front. Throws when
    // there is none.
    virtual void beginTarget() = 0;
    // Throws when the application or window in front is no longer the target.
    virtual void verifyTarget() = 0;
    // Forgets the target and any recorded by a hot-key press.
    virtual void clearTargets() = 0;
    // Throws when `next` revises text that was already pasted.
    virtual void validateNext(const QString &current, const QString &next) = 0;
    // Pastes `commit` once the quiet period after the draft at `lastDraftAt` has passed, unless
    // the timer is cancelled first (a draft, the stop, the end of the dictation).
    virtual void scheduleDelivery(DictationCommit commit, Clock::MonotonicTime lastDraftAt) = 0;
    virtual void cancelTimer() = 0;
    // Awaits the commit that runs, if one does.
    virtual QCoro::Task<void> awaitRunningCommit() = 0;
    // Pastes what of `commit` is not yet pasted.
    virtual QCoro::Task<void> commitAvailable(DictationCommit commit) = 0;
    // Characters of the pasted prefix.
    virtual qint64 pastedCharacters() const = 0;
    // The polished text already handed to a paste.
    virtual QString issuedPrefix() const { return {}; }
    // A hot-key press records the window in front before anything of tavik shows; throws when
    // there is none to paste into.
    virtual void capturePressTarget() {}
    // The start after that press did not happen.
    virtual void forgetPressTarget() {}
};

// Nothing is pasted, every target holds.
class NoDictationDelivery final : public DictationDelivery {
public:
    void reset() override {}
    void beginTarget() override {}
    void verifyTarget() override {}
    void clearTargets() override {}
    void validateNext(const QString &, const QString &) override {}
    void scheduleDelivery(DictationCommit, Clock::MonotonicTime) override {}
    void cancelTimer() override {}
    QCoro::Task<void> awaitRunningCommit() override { co_return; }
    QCoro::Task<void> commitAvailable(DictationCommit) override { co_return; }
    qint64 pastedCharacters() const override { return 0; }
};

// The status panel and the draft window. Main thread. Until they exist, `NoDictationPanels`.
class DictationPanels {
public:
    virtual ~DictationPanels() = default;
    // `phase` names the dictation's phase for the log.
    virtual void showStatusPanel(const QString &phase) = 0;
    virtual void hideStatusPanel() = 0;
    // The draft window, with the unsent text and the error; it closes the status panel.
    virtual void showPanel() = 0;
    virtual void closePanel() = 0;
    // Whether a status panel is open: showing one that is not makes a new, pinned panel.
    virtual bool hasStatusPanel() const { return true; }
    // Pinned: on every desktop and keeping tavik running; unpinned: on the current desktop only.
    virtual void setStatusPanelPinned(bool) {}
    // Makes the status panel ahead, hidden, so that a dictation's start only shows it.
    virtual void prepare() {}
    // Whether the draft window has something to show that waits for the user to open it (where
    // it does not open by itself), and the user's asking for it.
    virtual bool isDraftWaiting() const { return false; }
    // Whether the status panel is no window of its own, so that tavik's main window says the state.
    virtual bool isWindowless() const { return false; }
    virtual void openDraftWindow() {}
};

class NoDictationPanels final : public DictationPanels {
public:
    void showStatusPanel(const QString &) override {}
    void hideStatusPanel() override {}
    void showPanel() override {}
    void closePanel() override {}
};

} // namespace tavik
