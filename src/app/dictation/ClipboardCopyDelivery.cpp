#include "app/dictation/ClipboardCopyDelivery.h"

#include "app/dictation/DictationError.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

using namespace Qt::StringLiterals;

namespace tavik {

void copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw DictationError::copyFailed();
    // One offer, no clear before it and no read-back after it: every change of the selection is a
    // round to the compositor, and a burst of them has taken one down. The clipboard holds tavik's
    // data exactly when the desktop took the offer.
    auto *data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data);
    if (clipboard->mimeData() != data)
        throw DictationError::copyFailed();
}

bool clipboardHolds(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // A Wayland compositor that refuses the offer (a stale input mark) or has taken another
    // program's text since cancels tavik's: after one round trip to it, tavik still owns the
    // clipboard exactly when the compositor kept the copy, with or without the keyboard focus.
    if (QGuiApplication::platformName().startsWith(u"wayland"_s))
        QGuiApplication::sync();
    return clipboard->ownsClipboard() && clipboard->text() == text;
}

ClipboardCopyDelivery::ClipboardCopyDelivery(Writer write, HoldCheck holds)
    : m_write(write ? std::move(write) : Writer(&copyToClipboard)),
      m_holds(holds ? std::move(holds) : HoldCheck(&clipboardHolds))
{
}

QCoro::Task<void> ClipboardCopyDelivery::commitAvailable(DictationCommit commit)
{
    // Only the final calls: no timer ever runs here.
    const QString &text = commit.committed;
    if (text.isEmpty() || commit.session.isCancelled())
        co_return;
    try {
        m_write(text);
    } catch (const std::exception &error) {
        commit.fail(error);
        co_return;
    }
    const bool holds = m_holds(text);
    qCInfo(lcDictationPaste, "dictation final copied to clipboard characters=%lld confirmed=%s",
           static_cast<long long>(characterCount(text)), holds ? "true" : "false");
    commit.notice(holds ? copiedNotice : unconfirmedNotice);
}

} // namespace tavik
