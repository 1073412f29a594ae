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

ClipboardCopyDelivery::ClipboardCopyDelivery(Writer write) : m_write(write ? std::move(write) : Writer(&copyToClipboard))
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
    qCInfo(lcDictationPaste, "dictation final copied to clipboard characters=%lld",
           static_cast<long long>(characterCount(text)));
    commit.notice(u"已复制到剪贴板，请在目标软件中按 Ctrl+V 粘贴。"_s);
}

} // namespace tavik
