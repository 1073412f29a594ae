/*
 * Keeps a dictation's pasting append-only: validateNext vets each new text, pending cuts out the
 * tail not yet pasted, and markIssued then moves the prefix forward.
 */
#include "core/dictation/DictationDelivery.h"

#include "core/util/Contract.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

bool beginsWith(const QString &text, const QString &prefix)
{
    return text.toUtf8().startsWith(prefix.toUtf8());
}

} // namespace

DictationDeliveryError DictationDeliveryError::revisedCommittedText()
{
    return DictationDeliveryError(u"听写服务修改了已整理的段落，自动粘贴已停止。"_s);
}

std::chrono::milliseconds DictationDeliveryTiming::remaining(Clock::MonotonicTime lastDraftAt, Clock::MonotonicTime now)
{
    // With the 1500 ms quiet period, a draft 400 ms ago leaves 1100 ms; one 2000 ms ago gives
    // -500, which is returned as zero.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastDraftAt + quietPeriod - now);
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

void DictationDeliveryLedger::validateNext(const QString &current, const QString &next) const
{
    if (!beginsWith(next, current) || !beginsWith(next, m_issuedPrefix))
        throw DictationDeliveryError::revisedCommittedText();
}

QString DictationDeliveryLedger::pending(const QString &committed) const
{
    const QByteArray bytes = committed.toUtf8();
    const QByteArray prefix = m_issuedPrefix.toUtf8();
    if (!bytes.startsWith(prefix))
        throw DictationDeliveryError::revisedCommittedText();
    // The cut is counted in UTF-8 bytes: with "ab" issued, "abc" yields "c", and an unchanged text
    // yields an empty string.
    return QString::fromUtf8(bytes.mid(prefix.size()));
}

void DictationDeliveryLedger::markIssued(const QString &committed)
{
    TAVIK_REQUIRE(beginsWith(committed, m_issuedPrefix), "a paste extends what was pasted before");
    m_issuedPrefix = committed;
}

} // namespace tavik
