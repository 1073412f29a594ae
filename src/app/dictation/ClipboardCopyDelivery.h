#pragma once

#include "app/dictation/DictationSeams.h"

#include <functional>

namespace tavik {

// Puts `text` on the clipboard for good; throws DictationError::copyFailed when it did not stay.
void copyToClipboard(const QString &text);

// Whether the clipboard is known to hold tavik's copy of `text`: tavik still owns it once the
// desktop had its say. A Wayland compositor takes a copy only with the mark of the client's latest
// input and tells only the focused client what the clipboard holds, but cancels an offer it
// refuses or replaces, so tavik's ownership after a round trip to it is the answer.
bool clipboardHolds(const QString &text);

// Delivery where no keystroke may reach another application (Wayland): segments paste nothing;
// the final's whole polished text goes to the clipboard, not restored, and the draft window tells
// the user to paste it, or to copy it from there where the copy is not known to hold. Main
// thread; owned by its controller.
class ClipboardCopyDelivery final : public DictationDelivery {
public:
    using Writer = std::function<void(const QString &)>;
    using HoldCheck = std::function<bool(const QString &)>;

    // `write` empty: the application's clipboard; `holds` empty: clipboardHolds().
    explicit ClipboardCopyDelivery(Writer write = {}, HoldCheck holds = {});

    static inline const QString copiedNotice = QStringLiteral("已复制到剪贴板，请在目标软件中按 Ctrl+V 粘贴。");
    static inline const QString unconfirmedNotice =
        QStringLiteral("无法确认已复制到剪贴板，请点“复制未发送文字”后，再到目标软件中粘贴。");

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
    HoldCheck m_holds;
};

} // namespace tavik
