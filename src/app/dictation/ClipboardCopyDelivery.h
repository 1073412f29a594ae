#pragma once

#include "app/dictation/DictationSeams.h"

#include <functional>

namespace tavik {

// Puts `text` on the clipboard for good; throws DictationError::copyFailed when it did not stay.
void copyToClipboard(const QString &text);

// Delivery where no keystroke may reach another application (Wayland): segments paste nothing;
// the final's whole polished text goes to the clipboard, not restored, and the draft window tells
// the user to paste it. Main thread; owned by its controller.
class ClipboardCopyDelivery final : public DictationDelivery {
public:
    using Writer = std::function<void(const QString &)>;

    // `write` empty: the application's clipboard.
    explicit ClipboardCopyDelivery(Writer write = {});

    void reset() override {}
    void beginTarget() override {}
    void verifyTarget() override {}
    void clearTargets() override {}
    void validateNext(const QString &, const QString &) override {}
    void scheduleDelivery(DictationCommit, Clock::MonotonicTime) override {}
    void cancelTimer() override {}
    QCoro::Task<void> awaitRunningCommit() override { co_return; }
    QCoro::Task<void> commitAvailable(DictationCommit commit) override;
    qint64 pastedCharacters() const override { return 0; }

private:
    Writer m_write;
};

} // namespace tavik
