/*
 * Defines the demo screens, a list of them to iterate over, and the conversion to and from their
 * text names. The list is kept by hand beside the enum, and the lookup by text goes through it, so
 * the two have to be changed together.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tavik {

// The screens a demo launch can show, in the order the stage list names them.
enum class UIPreviewStage {
    setup,
    setupUnavailable,
    setupPicker,
    dictationSetup,
    dictationDraft,
    dictationOverlay,
    starting,
    live,
    liveMeeting,
    liveMeetingWarning,
    liveMeetingTranslationError,
    liveMeetingLongCaption,
    liveSpeakerEditor,
    liveLongCaption,
    liveMuted,
    livePinned,
    livePinnedCycle,
    liveScroll,
    liveTransientError,
    liveStreamingPreview,
    finishing,
    review,
    reviewError,
};

namespace UIPreviewStages {

// The array's size follows from its entries, so a stage left out still compiles but can no longer
// be found by fromRawValue().
inline constexpr std::array allCases{
    UIPreviewStage::setup,
    UIPreviewStage::setupUnavailable,
    UIPreviewStage::setupPicker,
    UIPreviewStage::dictationSetup,
    UIPreviewStage::dictationDraft,
    UIPreviewStage::dictationOverlay,
    UIPreviewStage::starting,
    UIPreviewStage::live,
    UIPreviewStage::liveMeeting,
    UIPreviewStage::liveMeetingWarning,
    UIPreviewStage::liveMeetingTranslationError,
    UIPreviewStage::liveMeetingLongCaption,
    UIPreviewStage::liveSpeakerEditor,
    UIPreviewStage::liveLongCaption,
    UIPreviewStage::liveMuted,
    UIPreviewStage::livePinned,
    UIPreviewStage::livePinnedCycle,
    UIPreviewStage::liveScroll,
    UIPreviewStage::liveTransientError,
    UIPreviewStage::liveStreamingPreview,
    UIPreviewStage::finishing,
    UIPreviewStage::review,
    UIPreviewStage::reviewError,
};

// Each listed stage has a text of its own, so fromRawValue(rawValue(stage)) gives the same stage
// back.
QString rawValue(UIPreviewStage stage);
// Exact and case-sensitive.
std::optional<UIPreviewStage> fromRawValue(const QString &rawValue);

} // namespace UIPreviewStages

} // namespace tavik
