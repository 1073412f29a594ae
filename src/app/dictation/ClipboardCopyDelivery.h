#pragma once

#include "app/dictation/DictationSeams.h"

#include <QPointer>

#include <functional>

namespace tavik {

class DictationController;

// Puts `text` on the clipboard for good; throws DictationError::copyFailed when it did not stay.
void copyToClipboard(const QString &text);

// Delivery where no keystroke may reach another application (Wayland): segments paste nothing;
// the final's whole polished text goes to the clipboard, not restored, and the controller tells
// the user to paste it. Main thread; owned by its controller.
class ClipboardCopyDelivery final : public DictationDelivery {
public:
    using Writer = std::function<void(const QString &)>;

    // `write` empty: the application's clipboard.
    explicit ClipboardCopyDelivery(DictationController &controller, Writer write = {});

    void reset() override {}
    void beginTarget() override {}
    void verifyTarget() override {}
    void clearTargets() override {}
    void validateNext(const QString &, const QString &) override {}
    void scheduleDelivery() override {}
    void cancelTimer() override {}
    QCoro::Task<void> awaitRunningCommit() override { co_return; }
    QCoro::Task<void> commitAvailable() override;
    qint64 pastedCharacters() const override { return 0; }

private:
    QPointer<DictationController> m_controller;
    Writer m_write;
};

} // namespace tavik
