/*
 * Answers the meeting client's calls from samples, so that a demo runs without a server. The stage
 * picks the transcript and two failures: one makes health() fail, the other finishMeeting(). The
 * transcript is the state that changes: speaker edits and translation retries write into
 * m_segments, and listings and the export read it back, while the summary and the voice library
 * come from the samples again at each call. The factory hands out one shared client, so edits
 * outlast a change of connection.
 */
#include "app/demo/UIPreviewBackendClient.h"

#include "app/demo/UIPreviewFixtures.h"
#include "core/export/MeetingMarkdownBuilder.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// The sample of that id with its translation, from every transcript the stages show.
std::optional<Segment> translatedSample(qint64 segmentID)
{
    // The order of the lists decides when an id occurs in several: the first copy with a
    // translation wins. An id that is untranslated in the first list and translated in the second
    // yields the second.
    QList<Segment> samples = UIPreviewFixtures::meetingSegments();
    samples << UIPreviewFixtures::segments() << UIPreviewFixtures::liveScrollDelayedTranslationSegment()
            << UIPreviewFixtures::liveScrollTranslatedSegment() << UIPreviewFixtures::liveLongCaptionSegment();
    const auto found = std::find_if(samples.cbegin(), samples.cend(), [segmentID](const Segment &sample) {
        return sample.id == segmentID && !sample.translation.isEmpty();
    });
    if (found == samples.cend())
        return std::nullopt;
    return *found;
}

} // namespace

UIPreviewBackendError::UIPreviewBackendError(Case kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

UIPreviewBackendError UIPreviewBackendError::unreachable()
{
    return UIPreviewBackendError(Case::unreachable, u"无法连接到服务器。"_s);
}

UIPreviewBackendError UIPreviewBackendError::reviewUnavailable()
{
    return UIPreviewBackendError(Case::reviewUnavailable, UIPreviewFixtures::reviewFailureReason.toString());
}

UIPreviewBackendError UIPreviewBackendError::unsupported(const QString &operation)
{
    return UIPreviewBackendError(Case::unsupported, u"演示模式不支持%1"_s.arg(operation));
}

UIPreviewBackendError UIPreviewBackendError::unknownSegment(qint64 segmentID)
{
    return UIPreviewBackendError(Case::unknownSegment, u"演示会议中没有字幕 %1"_s.arg(segmentID));
}

UIPreviewBackendClient::UIPreviewBackendClient(UIPreviewStage stage, Clock &clock)
    : m_stage(stage), m_clock(clock), m_segments(UIPreviewFixtures::stageSegments(stage))
{
}

MeetingBackendClientFactory UIPreviewBackendClient::factory(UIPreviewStage stage, Clock &clock)
{
    // The lambda's shared_ptr keeps the client alive as long as the factory exists. The client
    // holds the clock by reference, so the clock must outlive both.
    auto client = std::make_shared<UIPreviewBackendClient>(stage, clock);
    return [client](const BackendConnectionConfiguration &) -> std::shared_ptr<MeetingBackendClient> { return client; };
}

namespace {

// Fixed, on loopback, without a key: a demo launch never reads the user's settings.
class UIPreviewConnection final : public BackendConnectionSource {
public:
    BackendConnectionConfiguration connectionConfiguration() const override { return m_configuration; }
    bool isAwaitingCredentials() const override { return false; }
    QString serverAddressForLog() const override { return m_configuration.serverURL.toString(); }

private:
    const BackendConnectionConfiguration m_configuration{QUrl(u"http://127.0.0.1"_s), std::nullopt,
                                                         BackendNetworkRoute::direct};
};

} // namespace

const BackendConnectionSource &UIPreviewBackendClient::connection()
{
    // Created at the first call and kept until the program exits, so a pointer to it, as the
    // launch options hold one, stays valid.
    static const UIPreviewConnection source;
    return source;
}

QUrl UIPreviewBackendClient::serverURL() const
{
    return connection().connectionConfiguration().serverURL;
}

// Returns a reference into the transcript, so that callers edit it in place; it holds only while
// the list is not resized. The non-const begin() detaches the list first, so an edit never reaches
// a sample that shares its data.
Segment &UIPreviewBackendClient::segment(qint64 segmentID)
{
    const auto found = std::find_if(m_segments.begin(), m_segments.end(),
                                    [segmentID](const Segment &segment) { return segment.id == segmentID; });
    if (found == m_segments.end())
        throw UIPreviewBackendError::unknownSegment(segmentID);
    return *found;
}

QCoro::Task<HealthResponse> UIPreviewBackendClient::health(CancelToken)
{
    // Thrown inside a coroutine, the error is kept in the task and surfaces at the caller's
    // co_await, as a failed request's would.
    if (m_stage == UIPreviewStage::setupUnavailable)
        throw UIPreviewBackendError::unreachable();
    co_return HealthResponse(UIPreviewFixtures::health());
}

QCoro::Task<QString> UIPreviewBackendClient::createMeeting(QString, QString, CancelToken)
{
    co_return UIPreviewFixtures::meetingID.toString();
}

QCoro::Task<MeetingSummary> UIPreviewBackendClient::finishMeeting(QString, std::map<QString, qint64>,
                                                                  bool generateSummary, CancelToken token)
{
    // The wait comes before the failure, so the stage with the failed review also shows the
    // finishing screen for 3 s. The token goes to the sleep, which is the one place this call can
    // be cancelled.
    auto finishing = m_clock.sleep(finishDuration, token);
    co_await finishing;
    if (m_stage == UIPreviewStage::reviewError)
        throw UIPreviewBackendError::reviewUnavailable();
    // A transcript-only finish answers with an empty summary, as the backend's does.
    MeetingSummary summary;
    if (generateSummary)
        summary = UIPreviewFixtures::summary();
    co_return summary;
}

QCoro::Task<FinalizationStatus> UIPreviewBackendClient::finalizationStatus(QString, CancelToken)
{
    // Completed at the first question, whichever meeting is asked for.
    co_return FinalizationStatus{u"completed"_s};
}

QCoro::Task<SummaryMetrics> UIPreviewBackendClient::summaryMetrics(QString, qint64, CancelToken)
{
    co_return SummaryMetrics(UIPreviewFixtures::summaryMetrics());
}

// The transcript is kept: a listing after a discard still returns it, edits included.
QCoro::Task<void> UIPreviewBackendClient::discardMeeting(QString, CancelToken)
{
    co_return;
}

QCoro::Task<bool> UIPreviewBackendClient::meetingExists(QString meetingID, CancelToken)
{
    // True only for the id that createMeeting() gives out.
    co_return meetingID == UIPreviewFixtures::meetingID;
}

QCoro::Task<std::vector<Segment>> UIPreviewBackendClient::listSegments(QString, CancelToken)
{
    // Copied from the current transcript at each call, so the caller's changes to the result do
    // not come back here.
    co_return std::vector<Segment>(m_segments.cbegin(), m_segments.cend());
}

QCoro::Task<MeetingSummary> UIPreviewBackendClient::getSummary(QString, CancelToken)
{
    co_return MeetingSummary(UIPreviewFixtures::summary());
}

QCoro::Task<QString> UIPreviewBackendClient::exportMarkdown(QString meetingID, CancelToken)
{
    // The segments carry the edits made so far, but the summary is the fixed sample and keeps the
    // old speaker names if it mentions them.
    co_return MeetingMarkdownBuilder::build(meetingID, std::vector<Segment>(m_segments.cbegin(), m_segments.cend()),
                                            UIPreviewFixtures::summary(), std::nullopt);
}

QCoro::Task<Segment> UIPreviewBackendClient::retrySegmentTranslation(qint64 segmentID, CancelToken)
{
    // Looked up first, so an id outside the transcript throws before the samples are searched. An
    // id without a translated sample is no error: the segment comes back unchanged.
    Segment &shown = segment(segmentID);
    if (const std::optional<Segment> translated = translatedSample(segmentID)) {
        shown.translation = translated->translation;
        // The timing goes with the translation, so that both come from the same sample.
        shown.timing = translated->timing;
    }
    co_return Segment(shown);
}

QCoro::Task<void> UIPreviewBackendClient::renameSpeakers(QString, std::map<QString, QString> mapping, CancelToken)
{
    // Each segment is looked up once, under the name it had before the call, so a swap works: with
    // A to B and B to A, the speakers A, B, A become B, A, B. Names missing from the mapping stay.
    for (Segment &shown : m_segments) {
        if (const auto renamed = mapping.find(shown.speaker); renamed != mapping.end())
            shown.speaker = renamed->second;
    }
    co_return;
}

QCoro::Task<Segment> UIPreviewBackendClient::updateSpeaker(qint64 segmentID, QString speaker, CancelToken)
{
    // Changes this one segment; others with the same speaker keep their name, unlike in
    // renameSpeakers().
    Segment &shown = segment(segmentID);
    shown.speaker = speaker;
    co_return Segment(shown);
}

QCoro::Task<SpeakerMemoryLibrary> UIPreviewBackendClient::speakerMemoryLibrary(CancelToken)
{
    co_return UIPreviewFixtures::speakerMemoryLibrary();
}

// A remembered voice is accepted and kept nowhere: the library shows the same people next time.
QCoro::Task<void> UIPreviewBackendClient::rememberVoice(qint64 segmentID, QString, std::optional<QString>, CancelToken)
{
    // Called for its exception alone: an unknown id fails, a known one has no effect.
    segment(segmentID);
    co_return;
}

QCoro::Task<void> UIPreviewBackendClient::forgetPerson(QString, CancelToken)
{
    throw UIPreviewBackendError::unsupported(u"修改声纹库"_s);
    // Never reached, but it makes this function a coroutine. Without it the error would leave at
    // the call itself instead of through the returned task.
    co_return;
}

QCoro::Task<void> UIPreviewBackendClient::renameRememberedPerson(QString, QString, CancelToken)
{
    throw UIPreviewBackendError::unsupported(u"修改声纹库"_s);
    co_return;
}

QCoro::Task<SpeakerMemoryDiagnosis> UIPreviewBackendClient::speakerMemoryDiagnosis(qint64 segmentID, CancelToken)
{
    SpeakerMemoryDiagnosis diagnosis;
    // The one field filled in; the others keep their defaults. An unknown id throws here.
    diagnosis.current_speaker = segment(segmentID).speaker;
    co_return diagnosis;
}

QCoro::Task<std::unique_ptr<RealtimeChannel>> UIPreviewBackendClient::openAudioChannel(CancelToken)
{
    // Also a coroutine through the co_return behind the throw, so the refusal arrives when the
    // task is awaited.
    throw UIPreviewBackendError::unsupported(u"实时音频通道"_s);
    co_return std::unique_ptr<RealtimeChannel>();
}

QCoro::Task<std::unique_ptr<RealtimeChannel>> UIPreviewBackendClient::openSubtitleChannel(QString, CancelToken)
{
    throw UIPreviewBackendError::unsupported(u"实时字幕通道"_s);
    co_return std::unique_ptr<RealtimeChannel>();
}

} // namespace tavik
