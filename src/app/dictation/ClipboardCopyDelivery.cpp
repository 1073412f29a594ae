#include "app/dictation/ClipboardCopyDelivery.h"

#include "app/dictation/DictationError.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace tavik {

void copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw DictationError::copyFailed();
    clipboard->clear();
    clipboard->setText(text);
    if (clipboard->text() != text)
        throw DictationError::copyFailed();
}

bool clipboardHolds(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->ownsClipboard() || clipboard->text() != text)
        return false;
    if (QGuiApplication::platformName().startsWith(u"wayland"_s))
        return QGuiApplication::focusWindow() != nullptr;
    return true;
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
