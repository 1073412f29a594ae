#pragma once

#include "app/capture/CaptureApp.h"
#include "app/preview/UIPreviewStage.h"
#include "core/backend/HealthResponse.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/RememberedPerson.h"
#include "core/backend/Segment.h"
#include "core/backend/SummaryMetrics.h"
#include "core/session/MicDevice.h"
#include "core/util/Error.h"

#include <QByteArray>
#include <QList>
#include <QStringView>

#include <vector>

namespace tavik {

// A compiled-in sample that the wire decoders refuse; a demo launch cannot go on without it.
class UIPreviewFixtureError : public Error {
public:
    UIPreviewFixtureError(const QString &typeName, const QString &decodingError);
};

// The sample data of the demo stages. The health answer and the segments are JSON documents
// decoded by the same decoders as the backend's answers; each is decoded once, on first use.
// Main thread.
namespace UIPreviewFixtures {

// The one meeting the demo's backend starts and the demo's stages show.
inline constexpr QStringView meetingID = u"preview-meeting";
// Why the review of the stage "review-error" could not be completed.
inline constexpr QStringView reviewFailureReason = u"推理服务暂时不可用";
// The voice library of every stage: two remembered people, which no demo edit changes.
SpeakerMemoryLibrary speakerMemoryLibrary();

// Decodes every document now, so that a broken one stops the launch before a window exists.
// Throws UIPreviewFixtureError.
void load();

// `document` decoded as T; throws UIPreviewFixtureError naming `typeName`.
HealthResponse decodeHealth(const QByteArray &document);
Segment decodeSegment(const QByteArray &document);
QList<Segment> decodeSegments(const QByteArray &document);

const std::vector<CaptureApp> &captureApps();
// The one application every stage but the picker lists.
CaptureApp zoomApp();
const QList<float> &micLevelHistory();
const QList<float> &systemLevelHistory();
const HealthResponse &health();
const QList<Segment> &segments();
const Segment &liveScrollInitialSegment();
const Segment &liveScrollDelayedTranslationSegment();
const Segment &liveScrollSourceSegment();
const Segment &liveScrollTranslatedSegment();
const Segment &liveLongCaptionSegment();
const QList<Segment> &meetingSegments();
// The segment whose chip the stage "live-speaker-editor" opens its editor on: the meeting's first.
qint64 speakerEditorSegmentID();
const Segment &failedMeetingTranslationSegment();
const QList<Segment> &meetingSegmentsWithTranslationFailure();
const QList<Segment> &meetingSegmentsWithLongCaption();
const MeetingSummary &summary();
// The review stage's summary statistics.
const SummaryMetrics &summaryMetrics();

// What one stage starts with: the one demo microphone, the applications it lists (all seven in
// the picker, otherwise Zoom alone) and the transcript it shows (none on the start screens).
MicDevice microphone();
std::vector<CaptureApp> stageCaptureApps(UIPreviewStage stage);
QList<Segment> stageSegments(UIPreviewStage stage);

} // namespace UIPreviewFixtures

} // namespace tavik
