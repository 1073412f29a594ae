/*
 * Turns compiled-in JSON text and hand-built values into the objects that the demo stages show.
 * The JSON passes through bytes() and one of the three public decoders, which share decodeAs() so
 * that a refusal names the expected type. Accessors that return a reference keep their value in a
 * function-local static: it is built at the first call, shared afterwards, and tried again if
 * building it threw. Derived lists call the plain accessors, so no call order is needed, and
 * load() only moves the decoding forward. stageCaptureApps() and stageSegments() then pick among
 * these values by stage.
 */
#include "app/demo/UIPreviewFixtures.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

// Both texts go into one arg() call, which fills the two places in a single pass. A "%1" or "%2"
// inside the decoder's message therefore stays as it is, where chained arg() calls could replace
// it.
UIPreviewFixtureError::UIPreviewFixtureError(const QString &typeName, const QString &decodingError)
    : Error(u"invalid UI preview fixture for %1: %2"_s.arg(typeName, decodingError))
{
}

namespace UIPreviewFixtures {

namespace {

// A complete answer that passes the health contract: strict, VAD assembly, preview ready.
constexpr char healthDocument[] = R"json({
  "ok": true,
  "health_contract_version": 2,
  "deployment_revision": "ui-preview-v1",
  "deployment_revision_source": "ui-preview",
  "config_profile": "ui-preview-local-mlx-vad",
  "config_profile_source": "ui-preview",
  "engine_mode": "strict",
  "degraded": false,
  "development_fallbacks": [],
  "audio_encodings": ["raw-pcm16", "zlib-pcm16", "lzma-pcm16", "opus-pcm16"],
  "client_audio_chunk_ms": 80,
  "utterance_assembly": {
    "mode": "vad", "frame_ms": 80, "min_chunk_ms": 1000, "max_chunk_ms": 15000, "silence_ms": 800,
    "frame_energy_metric": "rms", "mic_frame_rms_threshold": 0.01, "system_frame_rms_threshold": 0.004,
    "mic_min_voiced_ms": 560, "system_min_voiced_ms": 240, "min_voiced_ratio": 0.1, "chunk_peak_threshold": 0.005
  },
  "streaming_preview": {
    "name": "preview-streaming", "enabled": true, "ready": true, "reason": "ready", "model": "preview-streaming-small",
    "chunk_ms": 2000, "supported_source_langs": ["auto", "en", "zh"]
  },
  "audio_transport": {"name": "preview-websocket", "ready": true, "reason": "ready", "model": "pcm16-16k"},
  "speech_engine": {"name": "preview-speech", "ready": true, "reason": "ready", "model": "preview-speech-large"},
  "translation_engine": {"name": "preview-translation", "ready": true, "reason": "ready", "model": "preview-translation-medium"},
  "diarization_engine": {"name": "preview-speakers", "ready": true, "reason": "ready", "model": "preview-speakers-base"},
  "summary_engine": {"name": "preview-summary", "ready": true, "reason": "ready", "model": "preview-summary-medium"}
})json";

// Three translated segments in order of start time, two from the system source and one from the
// microphone. summary() quotes the first one, so the array must keep at least one entry.
constexpr char segmentsDocument[] = R"json([
  {"id": 1, "meeting_id": "preview-meeting", "source": "system", "speaker": "对话人1", "start_ms": 1200, "end_ms": 4600,
   "confidence": 0.94, "timing": {"speech_to_text_ms": 428, "translation_ms": 612},
   "text": "We can keep the live captions compact and clear.", "translation": "实时字幕保持紧凑、清晰。"},
  {"id": 2, "meeting_id": "preview-meeting", "source": "system", "speaker": "对话人2", "start_ms": 5200, "end_ms": 9100,
   "confidence": 0.91, "timing": {"speech_to_text_ms": 503, "translation_ms": 744},
   "text": "Source text should arrive first, with translation following behind.", "translation": "源字幕先到，翻译随后补充。"},
  {"id": 3, "meeting_id": "preview-meeting", "source": "mic", "speaker": "我", "start_ms": 10400, "end_ms": 13100,
   "confidence": 0.96, "timing": {"speech_to_text_ms": 386, "translation_ms": 579},
   "text": "Let's keep the complete meeting record for review.", "translation": "把完整会议记录留给会后复盘。"}
])json";

// A segment whose translation has not come: translation_ms is null and the translation is empty,
// while the speech-to-text time is already known.
constexpr char liveScrollInitialDocument[] = R"json(
  {"id": 10, "meeting_id": "preview-meeting", "source": "system", "speaker": "对话人1", "start_ms": 1000, "end_ms": 3600,
   "confidence": 0.95, "timing": {"speech_to_text_ms": 451, "translation_ms": null},
   "text": "We should keep the live captions compact.", "translation": ""})json";

// The same segment 10 after its translation. Id, times, source text and confidence repeat the
// untranslated document, so only translation and translation_ms differ; a change to one document
// belongs in both.
constexpr char liveScrollDelayedTranslationDocument[] = R"json(
  {"id": 10, "meeting_id": "preview-meeting", "source": "system", "speaker": "对话人1", "start_ms": 1000, "end_ms": 3600,
   "confidence": 0.95, "timing": {"speech_to_text_ms": 451, "translation_ms": 703},
   "text": "We should keep the live captions compact.", "translation": "实时字幕应该保持紧凑。"})json";

// The line that follows segment 10: it starts at 4200 ms, 600 ms after the other ends at 3600 ms,
// and has no translation yet.
constexpr char liveScrollSourceDocument[] = R"json(
  {"id": 11, "meeting_id": "preview-meeting", "source": "mic", "speaker": "我", "start_ms": 4200, "end_ms": 6800,
   "confidence": 0.96, "timing": {"speech_to_text_ms": 397, "translation_ms": null},
   "text": "Make each new line scroll upward.", "translation": ""})json";

// Segment 11 again, now translated. The shared id is what marks it as an update of the same line
// and not as a new one.
constexpr char liveScrollTranslatedDocument[] = R"json(
  {"id": 11, "meeting_id": "preview-meeting", "source": "mic", "speaker": "我", "start_ms": 4200, "end_ms": 6800,
   "confidence": 0.96, "timing": {"speech_to_text_ms": 397, "translation_ms": 584},
   "text": "Make each new line scroll upward.", "translation": "让每条新字幕向上滚动切换。"})json";

// One segment of 6200 ms (7200 to 13400) with a long text in both languages. It is shown alone and
// also appended to the meeting list, so its id 12 must stay outside that list's 21 to 25.
constexpr char liveLongCaptionDocument[] = R"json(
  {"id": 12, "meeting_id": "preview-meeting", "source": "system", "speaker": "对话人1", "start_ms": 7200, "end_ms": 13400,
   "confidence": 0.94, "timing": {"speech_to_text_ms": 688, "translation_ms": 932},
   "text": "When someone keeps talking for a long while without a pause, the live caption has to wrap over several lines and still keep the newest words easy to read for everyone.",
   "translation": "当有人长时间不停顿地连续发言时，实时字幕需要换行显示成好几行，同时还要让每位参会者都能轻松看清最新说出的内容，译文也紧跟在原文下方。"})json";

// Five segments with ids 21 to 25, ordered by start time without overlap. The first is the one
// speakerEditorSegmentID() names, and 24 is the one that the failed translation replaces.
constexpr char meetingSegmentsDocument[] = R"json([
  {"id": 21, "meeting_id": "preview-meeting", "source": "system", "speaker": "对话人1", "start_ms": 1000, "end_ms": 3200,
   "confidence": 0.95, "timing": {"speech_to_text_ms": 431, "translation_ms": 620},
   "text": "We should keep the launch scope focused on the live workflow.", "translation": "我们应该让首发范围聚焦在实时工作流。"},
  {"id": 22, "meeting_id": "preview-meeting", "source": "mic", "speaker": "我", "start_ms": 3500, "end_ms": 6100,
   "confidence": 0.96, "timing": {"speech_to_text_ms": 389, "translation_ms": 571},
   "text": "The setup screen can choose the presentation mode before capture starts.", "translation": "开始采集前，可以在选择页确定展示模式。"},
  {"id": 23, "meeting_id": "preview-meeting", "source": "system", "speaker": "对话人2", "start_ms": 6500, "end_ms": 9000,
   "confidence": 0.93, "timing": {"speech_to_text_ms": 477, "translation_ms": 698},
   "text": "Meeting mode should retain enough context to follow the discussion.", "translation": "会议模式应保留足够上下文来跟进讨论。"},
  {"id": 24, "meeting_id": "preview-meeting", "source": "system", "speaker": "对话人1", "start_ms": 9400, "end_ms": 11900,
   "confidence": 0.94, "timing": {"speech_to_text_ms": 442, "translation_ms": 655},
   "text": "Five recent entries fit without changing transcript ownership.", "translation": "最近五条内容可以在不改变逐字稿所有权的前提下展示。"},
  {"id": 25, "meeting_id": "preview-meeting", "source": "mic", "speaker": "我", "start_ms": 12300, "end_ms": 14800,
   "confidence": 0.97, "timing": {"speech_to_text_ms": 374, "translation_ms": 548},
   "text": "Let's verify the taller window and scrolling behavior together.", "translation": "我们一起验证更高的窗口和滚动行为。"}
])json";

// Stands in for segment 24 of the meeting, with the same times and source text but no translation.
// The id is the link between the two: with another number the replacement would find nothing and
// the list would stay fully translated.
constexpr char failedMeetingTranslationDocument[] = R"json(
  {"id": 24, "meeting_id": "preview-meeting", "source": "system", "speaker": "对话人1", "start_ms": 9400, "end_ms": 11900,
   "confidence": 0.94, "timing": {"speech_to_text_ms": 442, "translation_ms": null},
   "text": "Five recent entries fit without changing transcript ownership.", "translation": ""})json";

// Copies the text up to its terminating zero, so a document cannot contain a zero byte. The
// literals hold Chinese text directly, which reaches the decoder in the encoding the literals were
// compiled with.
QByteArray bytes(const char *document)
{
    return QByteArray(document);
}

// Common path of the three decoders. T selects the wire decoder, while typeName serves the error
// text alone, so the two have to be kept in step by hand at each call.
template<typename T>
T decodeAs(const QString &typeName, const QByteArray &document)
{
    try {
        return json::decode<T>(document);
    } catch (const Error &error) {
        // Only the description of the first error is kept. Exceptions that do not derive from
        // Error pass through unchanged.
        throw UIPreviewFixtureError(typeName, error.description());
    }
}

} // namespace

HealthResponse decodeHealth(const QByteArray &document)
{
    return decodeAs<HealthResponse>(u"HealthResponse"_s, document);
}

Segment decodeSegment(const QByteArray &document)
{
    return decodeAs<Segment>(u"Segment"_s, document);
}

// Fails as a whole: one refused segment throws, and no shorter list is returned.
QList<Segment> decodeSegments(const QByteArray &document)
{
    // The array is decoded into a std::vector and then copied into the QList that the callers use.
    // An empty array gives an empty list.
    const auto list = decodeAs<std::vector<Segment>>(u"Array<Segment>"_s, document);
    return QList<Segment>(list.begin(), list.end());
}

// The results are dropped, since the calls matter only for filling the statics. The first document
// that is refused throws and ends the run, leaving those after it undecoded. A new document is
// checked at launch only if one of these calls reaches it.
void load()
{
    health();
    segments();
    liveScrollInitialSegment();
    liveScrollDelayedTranslationSegment();
    liveScrollSourceSegment();
    liveScrollTranslatedSegment();
    liveLongCaptionSegment();
    // Decodes two documents, the five meeting segments and the failed segment 24, because the
    // derived list is built from both.
    meetingSegmentsWithTranslationFailure();
    // Finds both of its parts decoded by the calls before it and only joins them.
    meetingSegmentsWithLongCaption();
}

const std::vector<CaptureApp> &captureApps()
{
    using Category = CaptureApplicationCategory;
    // The list covers all three categories used here: four recommended applications, one other and
    // two system ones.
    static const std::vector<CaptureApp> apps{
        {1001, u"腾讯会议"_s, u"com.tencent.meeting"_s, Category::recommended},
        {1002, u"Zoom"_s, u"us.zoom.xos"_s, Category::recommended},
        {1003, u"钉钉"_s, u"com.alibaba.DingTalkMac"_s, Category::recommended},
        {1004, u"Google Chrome"_s, u"com.google.Chrome"_s, Category::recommended},
        {1005, u"Notion"_s, u"notion.id"_s, Category::other},
        {1006, u"iBar"_s, u"com.better365.iBar"_s, Category::system},
        {1007, u"ThemeWidgetControlViewService"_s, u"com.apple.ViewService"_s, Category::system},
    };
    return apps;
}

CaptureApp zoomApp()
{
    return {1001, u"Zoom"_s, u"us.zoom.xos"_s, CaptureApplicationCategory::recommended};
}

const QList<float> &micLevelHistory()
{
    // Sixteen levels between 0.08 and 0.54, as many as systemLevelHistory() has.
    static const QList<float> levels{0.08f, 0.12f, 0.18f, 0.11f, 0.24f, 0.32f, 0.19f, 0.38f,
                                     0.28f, 0.46f, 0.31f, 0.54f, 0.37f, 0.44f, 0.26f, 0.34f};
    return levels;
}

const QList<float> &systemLevelHistory()
{
    // Each of the sixteen levels lies above the microphone's at the same position, for example
    // 0.16 against 0.08 at the start, so the two histories are easy to tell apart.
    static const QList<float> levels{0.16f, 0.28f, 0.21f, 0.42f, 0.35f, 0.61f, 0.48f, 0.72f,
                                     0.55f, 0.66f, 0.39f, 0.74f, 0.62f, 0.69f, 0.51f, 0.58f};
    return levels;
}

const HealthResponse &health()
{
    // The language makes the first initialisation of a local static happen once even with several
    // callers. If decoding throws, the static stays unset and the next call decodes again.
    static const HealthResponse value = decodeHealth(bytes(healthDocument));
    return value;
}

// The general transcript, which stageSegments() also falls back to for stages without a list of
// their own.
const QList<Segment> &segments()
{
    static const QList<Segment> value = decodeSegments(bytes(segmentsDocument));
    return value;
}

const Segment &liveScrollInitialSegment()
{
    static const Segment value = decodeSegment(bytes(liveScrollInitialDocument));
    return value;
}

const Segment &liveScrollDelayedTranslationSegment()
{
    static const Segment value = decodeSegment(bytes(liveScrollDelayedTranslationDocument));
    return value;
}

const Segment &liveScrollSourceSegment()
{
    static const Segment value = decodeSegment(bytes(liveScrollSourceDocument));
    return value;
}

const Segment &liveScrollTranslatedSegment()
{
    static const Segment value = decodeSegment(bytes(liveScrollTranslatedDocument));
    return value;
}

// The returned reference stays valid until the program's statics are destroyed; the meeting list
// with the long caption holds its own copy.
const Segment &liveLongCaptionSegment()
{
    static const Segment value = decodeSegment(bytes(liveLongCaptionDocument));
    return value;
}

const QList<Segment> &meetingSegments()
{
    static const QList<Segment> value = decodeSegments(bytes(meetingSegmentsDocument));
    return value;
}

const Segment &failedMeetingTranslationSegment()
{
    static const Segment value = decodeSegment(bytes(failedMeetingTranslationDocument));
    return value;
}

// Derived from the five meeting segments, so that a change to their document shows up here too,
// except in segment 24.
const QList<Segment> &meetingSegmentsWithTranslationFailure()
{
    static const QList<Segment> value = [] {
        // A copy of the shared list. Asking it for begin() detaches it, so the replacement below
        // does not reach meetingSegments().
        QList<Segment> list = meetingSegments();
        const Segment &failed = failedMeetingTranslationSegment();
        // Replaces by id and keeps the position: 21, 22, 23, 24, 25 stays in that order, with the
        // fourth entry now untranslated. Without a match the list would come out unchanged and no
        // error would tell of it.
        std::replace_if(
            list.begin(), list.end(), [&](const Segment &segment) { return segment.id == failed.id; }, failed);
        return list;
    }();
    return value;
}

const QList<Segment> &meetingSegmentsWithLongCaption()
{
    // Joining makes a new list of six, ids 21 to 25 and then 12. The long caption stands last by
    // position, although it starts at 7200 ms and segment 25 at 12300 ms.
    static const QList<Segment> value = meetingSegments() + QList<Segment>{liveLongCaptionSegment()};
    return value;
}

const MeetingSummary &summary()
{
    static const MeetingSummary value = [] {
        // Refers into the static list of segments(), which outlives this lambda. constFirst()
        // requires that list to have an entry.
        const Segment &first = segments().constFirst();
        MeetingSummary summary;
        summary.summary = u"团队决定优先保证实时字幕清晰，并保留完整会议记录供会后复盘。"_s;
        summary.decisions = {u"实时字幕与会后复盘保持两条独立路径。"_s};
        summary.action_items = {u"验证双路采集、翻译更新和完整记录导出。"_s};
        summary.risks = {u"推理服务不可用时必须明确阻止开始会议。"_s};
        // The quotation takes its text and translation from segment 1 and so follows changes to
        // the document. The speaker is written out here and has to be kept equal to that segment's
        // by hand.
        summary.citations = {{u"对话人1"_s, first.text, first.translation}};
        return summary;
    }();
    return value;
}

SpeakerMemoryLibrary speakerMemoryLibrary()
{
    // Built anew at each call and returned by value, so a caller that edits its library leaves the
    // next call's answer as it was.
    return SpeakerMemoryLibrary{true, {{u"preview-alice"_s, u"Alice"_s, 3}, {u"preview-bob"_s, u"Bob"_s, 2}}};
}

const SummaryMetrics &summaryMetrics()
{
    static const SummaryMetrics value = [] {
        // The figures below are written by hand, not computed from one another, so a change to one
        // count means adjusting the rates that depend on it.
        SummaryAttemptMetric latest;
        latest.id = 7;
        latest.meeting_id = u"preview-meeting"_s;
        latest.attempt_number = 1;
        latest.status = u"succeeded"_s;
        latest.started_at = u"2026-09-27T08:00:00+00:00"_s;
        latest.completed_at = u"2026-09-27T08:00:14+00:00"_s;
        // Agrees with the two times above, which lie 14 seconds apart and are written in whole
        // seconds.
        latest.summary_ms = 14100;
        latest.finalization_ms = 38100;

        SummaryMetrics metrics;
        metrics.window_days = 7;
        // Six days before the latest attempt's start, which keeps that attempt inside the window
        // of seven days.
        metrics.coverage_started_at = u"2026-09-21T08:00:00+00:00"_s;
        metrics.requested_meetings = 6;
        metrics.successful_meetings = 6;
        metrics.first_attempt_sample_count = 6;
        // Five of six meetings succeeded at the first attempt. The sixth needed a second one,
        // which makes seven attempts with six successes (6/7) and, in the end, six meetings of six
        // (1.0).
        metrics.first_attempt_success_rate = 5.0 / 6.0;
        metrics.attempt_sample_count = 7;
        metrics.attempt_success_rate = 6.0 / 7.0;
        metrics.eventual_sample_count = 6;
        metrics.eventual_success_rate = 1.0;
        metrics.active_attempts = 0;
        metrics.interrupted_attempts = 0;
        metrics.summary_p50_ms = 26000;
        metrics.summary_p95_ms = 131200;
        metrics.finalization_p50_ms = 36700;
        metrics.finalization_p95_ms = 443100;
        metrics.latest_meeting = latest;
        return metrics;
    }();
    return value;
}

MicDevice microphone()
{
    return MicDevice{u"preview-mic"_s, u"MacBook Pro 麦克风"_s, false};
}

std::vector<CaptureApp> stageCaptureApps(UIPreviewStage stage)
{
    // Only the picker gets the full list. A stage added later gets the single application unless
    // it is named here.
    return stage == UIPreviewStage::setupPicker ? captureApps() : std::vector<CaptureApp>{zoomApp()};
}

QList<Segment> stageSegments(UIPreviewStage stage)
{
    using Stage = UIPreviewStage;
    // The start screens and the start, which come first in the stage list, show no transcript.
    if (stage <= Stage::starting)
        return {};
    // The scroll stage begins with the untranslated segment 10 alone; its later states have
    // accessors of their own. The default catches every stage not named, so a new one shows the
    // three general segments without any warning.
    switch (stage) {
    case Stage::liveScroll:
        return {liveScrollInitialSegment()};
    case Stage::liveLongCaption:
        return {liveLongCaptionSegment()};
    case Stage::liveMeetingLongCaption:
        return meetingSegmentsWithLongCaption();
    case Stage::liveMeetingTranslationError:
        return meetingSegmentsWithTranslationFailure();
    case Stage::liveMeeting:
    case Stage::liveMeetingWarning:
    case Stage::liveSpeakerEditor:
        // The speaker editor must get this list, or one derived from it that keeps the first
        // entry, because speakerEditorSegmentID() returns an id from it.
        return meetingSegments();
    default:
        return segments();
    }
}

qint64 speakerEditorSegmentID()
{
    // Gives 21 with the present document. Reading it from the list keeps the id right when the
    // document is renumbered.
    return meetingSegments().constFirst().id;
}

} // namespace UIPreviewFixtures

} // namespace tavik
