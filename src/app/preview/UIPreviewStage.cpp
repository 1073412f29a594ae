/*
 * Converts between a demo stage and its text name. rawValue() holds the only table of names;
 * fromRawValue() keeps none of its own and asks rawValue() about each entry of allCases, so the
 * two directions cannot disagree. A new stage needs a case here and an entry in allCases, or its
 * name is not recognised.
 */
#include "app/preview/UIPreviewStage.h"

using namespace Qt::StringLiterals;

namespace tavik::UIPreviewStages {

QString rawValue(UIPreviewStage stage)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a stage without a name.
    switch (stage) {
    case UIPreviewStage::setup:
        return u"setup"_s;
    case UIPreviewStage::setupUnavailable:
        return u"setup-unavailable"_s;
    case UIPreviewStage::setupPicker:
        return u"setup-picker"_s;
    case UIPreviewStage::dictationSetup:
        return u"dictation-setup"_s;
    case UIPreviewStage::dictationDraft:
        return u"dictation-draft"_s;
    case UIPreviewStage::dictationOverlay:
        return u"dictation-overlay"_s;
    case UIPreviewStage::starting:
        return u"starting"_s;
    case UIPreviewStage::live:
        return u"live"_s;
    case UIPreviewStage::liveMeeting:
        return u"live-meeting"_s;
    case UIPreviewStage::liveMeetingWarning:
        return u"live-meeting-warning"_s;
    case UIPreviewStage::liveMeetingTranslationError:
        return u"live-meeting-translation-error"_s;
    case UIPreviewStage::liveMeetingLongCaption:
        return u"live-meeting-long-caption"_s;
    case UIPreviewStage::liveSpeakerEditor:
        return u"live-speaker-editor"_s;
    case UIPreviewStage::liveLongCaption:
        return u"live-long-caption"_s;
    case UIPreviewStage::liveMuted:
        return u"live-muted"_s;
    case UIPreviewStage::livePinned:
        return u"live-pinned"_s;
    case UIPreviewStage::livePinnedCycle:
        return u"live-pinned-cycle"_s;
    case UIPreviewStage::liveScroll:
        return u"live-scroll"_s;
    case UIPreviewStage::liveTransientError:
        return u"live-transient-error"_s;
    case UIPreviewStage::liveStreamingPreview:
        return u"live-streaming-preview"_s;
    case UIPreviewStage::finishing:
        return u"finishing"_s;
    case UIPreviewStage::review:
        return u"review"_s;
    case UIPreviewStage::reviewError:
        return u"review-error"_s;
    }
    // Only a value outside the enumerators gets here, which callers must not pass.
    Q_UNREACHABLE();
    return {};
}

std::optional<UIPreviewStage> fromRawValue(const QString &text)
{
    // Whole strings are compared, so "live" finds live and not liveMeeting. Unknown or empty text
    // runs through the list and gives none.
    for (const UIPreviewStage stage : allCases) {
        if (rawValue(stage) == text)
            return stage;
    }
    return std::nullopt;
}

} // namespace tavik::UIPreviewStages
