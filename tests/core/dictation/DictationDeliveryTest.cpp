/*
 * Pins down two rules for automatic pasting: how long to wait after a draft, and which text may
 * still be pasted. The ledger remembers what was issued, returns only the remainder, and throws as
 * soon as new text no longer begins with it.
 */
#include "core/dictation/DictationDelivery.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

TEST(DictationDeliveryTiming, WaitsOutTheQuietPeriodAfterTheLastDraft)
{
    const Clock::MonotonicTime draft{10s};
    EXPECT_EQ(DictationDeliveryTiming::remaining(draft, draft + 400ms), 1100ms);
    EXPECT_EQ(DictationDeliveryTiming::remaining(draft, draft + 500ms), 1000ms);
    // Exactly 1500 ms after the draft the wait is over; at 3 s the plain difference would be -1500
    // ms, so the result is held at zero.
    EXPECT_EQ(DictationDeliveryTiming::remaining(draft, draft + 1500ms), 0ms);
    EXPECT_EQ(DictationDeliveryTiming::remaining(draft, draft + 3s), 0ms);
    EXPECT_EQ(DictationDeliveryTiming::remaining(draft, draft), 1500ms);
}

TEST(DictationDeliveryLedger, PastesOnlyWhatExtendsTheIssuedPrefixByteForByte)
{
    DictationDeliveryLedger ledger;
    EXPECT_EQ(ledger.pending(u"今天开会。"_s), u"今天开会。"_s);
    ledger.markIssued(u"今天开会。"_s);
    EXPECT_EQ(ledger.pending(u"今天开会。"_s), QString());
    // Asking for pending text does not record it as issued. The ledger still holds the
    // five-character sentence, so only what follows it comes back.
    EXPECT_EQ(ledger.pending(u"今天开会。明天😀发布。"_s), u"明天😀发布。"_s);

    const QString p = u"今天开会。"_s;
    EXPECT_NO_THROW(ledger.validateNext(p + u"A"_s, p + u"AB"_s));
    struct Row {
        const char *name;
        QString current;
        QString next;
    };
    const Row revised[] = {
        // Extends the text of the moment, but not what was pasted: only the ledger can tell.
        {"rewrites the pasted prefix", u"今天"_s, u"今天会议。AB"_s},
        {"keeps the prefix but not the current text", p + u"A"_s, p + u"B"_s},
        // The same character as a precomposed and as a decomposed sequence: other bytes.
        {"another normal form of the prefix", u"e\u0301"_s, u"\u00e9x"_s},
    };
    for (const Row &row : revised) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(ledger.validateNext(row.current, row.next), DictationDeliveryError);
    }
    EXPECT_THROW(ledger.pending(u"明天开会。"_s), DictationDeliveryError);
    EXPECT_EQ(DictationDeliveryError::revisedCommittedText().description(),
              u"听写服务修改了已整理的段落，自动粘贴已停止。"_s);
}

} // namespace
