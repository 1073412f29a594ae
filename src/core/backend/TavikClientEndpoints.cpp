// The backend's meeting, speaker and voice-memory endpoints.
#include "core/backend/TavikClientRequest.h"

#include "core/backend/MeetingRequests.h"
#include "core/backend/SpeakerRequests.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

namespace tavik {

using namespace client_limits;

namespace {

// The only speaker-memory profile this client works with; both the library and the enrollment call
// compare against it.
const QString explicitSampleProfile = u"explicit-sample-v1"_s;

// Builds text for the log only. std::map iterates in key order, so equal maps give equal lines:
// mic 3 and system 7 become `["mic": 3, "system": 7]`, and an empty map becomes `[]`.
QString sequencesText(const std::map<QString, qint64> &sequences)
{
    QStringList parts;
    for (const auto &[source, seq] : sequences)
        parts.append(u"\""_s + source + u"\": "_s + QString::number(seq));
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

QByteArray encodeBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// For answers that decode properly but contradict the request. The empty path says that no single
// JSON member is to blame.
JsonDecodingError dataCorrupted(const QString &description)
{
    return JsonDecodingError(JsonDecodingError::Case::dataCorrupted, QString(), description);
}

} // namespace

QCoro::Task<HealthResponse> TavikClient::health(CancelToken token) const
{
    // Kept as a local so that it lives in the coroutine frame until the awaited call has ended;
    // the other endpoints do the same.
    const Request r = request();
    const HealthResponse health = co_await r.decoded<HealthResponse>(
        u"/health"_s, u"GET"_s, std::nullopt, shortTimeoutSeconds, token, QLatin1StringView("HealthResponse"));
    // Comes before the log line and the return, so a caller never receives a health answer whose
    // contract was rejected by an exception.
    health.validateContract();
    qCInfo(lcTransport).noquote()
        << u"validated health contract version=%1 revision=%2 revision_source=%3 profile=%4 profile_source=%5 "
           u"mode=%6 utterance_mode=%7 frame_ms=%8"_s.arg(
               QString::number(health.health_contract_version), health.deployment_revision,
               health.deployment_revision_source, health.config_profile, health.config_profile_source,
               health.engine_mode, health.utterance_assembly.mode, QString::number(health.utterance_assembly.frame_ms));
    co_return health;
}

// Returns the new id just as the backend sent it. The other meeting calls pass it through
// pathSegment, which refuses an empty one.
QCoro::Task<QString> TavikClient::createMeeting(QString sourceLang, QString targetLang, CancelToken token) const
{
    const Request r = request();
    const QByteArray body = encodeBody(CreateMeetingRequest{sourceLang, targetLang}.toJson());
    const auto response = co_await r.decoded<CreateMeetingResponse>(
        u"/meetings"_s, u"POST"_s, body, shortTimeoutSeconds, token, QLatin1StringView("CreateMeetingResponse"));
    qCInfo(lcTransport).noquote() << u"created meeting id=%1 source=%2 target=%3"_s.arg(
        boundedQuote(response.meeting_id), sourceLang, targetLang);
    co_return response.meeting_id;
}

QCoro::Task<MeetingSummary> TavikClient::finishMeeting(QString meetingID, std::map<QString, qint64> lastSequences,
                                                       bool generateSummary, CancelToken token) const
{
    const Request r = request();
    // pathSegment throws on an unusable id, so a bad id ends the call before anything is sent.
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/finish"_s;
    const QByteArray body = encodeBody(FinishMeetingRequest{lastSequences, generateSummary}.toJson());
    // Finishing has a time limit of its own, apart from the short one used for plain queries.
    const MeetingSummary summary = co_await r.decoded<MeetingSummary>(path, u"POST"_s, body, finishTimeoutSeconds,
                                                                      token, QLatin1StringView("MeetingSummary"));
    // Logs the requested flag and what the answer contains separately, because a summary object
    // comes back either way and may be empty.
    qCInfo(lcTransport).noquote()
        << u"finished meeting id=%1 generate_summary=%2 response_contains_summary=%3 last_sequences=%4"_s.arg(
               meetingID, boolText(generateSummary), boolText(summary.containsGeneratedSummary()),
               sequencesText(lastSequences));
    co_return summary;
}

QCoro::Task<FinalizationStatus> TavikClient::finalizationStatus(QString meetingID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/finalization-status"_s;
    const FinalizationStatus status = co_await r.decoded<FinalizationStatus>(
        path, u"GET"_s, std::nullopt, shortTimeoutSeconds, token, QLatin1StringView("FinalizationStatus"));
    qCDebug(lcTransport).noquote() << u"loaded finalization status id=%1 stage=%2"_s.arg(meetingID, status.stage);
    co_return status;
}

QCoro::Task<SummaryMetrics> TavikClient::summaryMetrics(QString meetingID, qint64 days, CancelToken token) const
{
    // Both ends are allowed: 1 and 90 pass, while 0 and 91 throw here without a request being
    // made.
    if (days < 1 || days > 90)
        throw TavikClientError::invalidSummaryMetricsWindow(days);
    const Request r = request();
    // Gives for example "/meetings/m1/summary-metrics?days=30". The query can be appended as plain
    // text because a "?" inside the id is already encoded and the number needs no encoding.
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/summary-metrics?days="_s + QString::number(days);
    const SummaryMetrics metrics = co_await r.decoded<SummaryMetrics>(path, u"GET"_s, std::nullopt, shortTimeoutSeconds,
                                                                      token, QLatin1StringView("SummaryMetrics"));
    qCInfo(lcTransport).noquote() << u"loaded summary metrics id=%1 window_days=%2 first_attempt_samples=%3"_s.arg(
        meetingID, QString::number(metrics.window_days), QString::number(metrics.first_attempt_sample_count));
    co_return metrics;
}

// Any failure of the request is thrown by data, a 404 included, so the log line is written only
// after a success answer. Discarding has its own time limit.
QCoro::Task<void> TavikClient::discardMeeting(QString meetingID, CancelToken token) const
{
    const Request r = request();
    const Clock &clock = *m_clock;
    const Clock::MonotonicTime start = clock.monotonicNow();
    const QString path = u"/meetings/"_s + pathSegment(meetingID);
    co_await r.data(path, u"DELETE"_s, std::nullopt, discardTimeoutSeconds, token);
    qCInfo(lcTransport).noquote() << u"discarded meeting id=%1 elapsed_ms=%2"_s.arg(
        meetingID, QString::number(clock.elapsedMs(start)));
}

// Finds out by loading the segments, so a positive answer costs a full transcript download. A
// meeting without segments still counts as existing, because only the status matters and not the
// list.
QCoro::Task<bool> TavikClient::meetingExists(QString meetingID, CancelToken token) const
{
    try {
        co_await listSegments(meetingID, token);
    } catch (const TavikClientError &error) {
        // Only a 404 means that the meeting is absent. Other statuses are rethrown, and transport
        // errors are not caught at all, so an unreachable backend is never reported as a missing
        // meeting.
        if (error.kind() == TavikClientError::Case::httpStatus && error.statusCode() == 404)
            co_return false;
        throw;
    }
    co_return true;
}

QCoro::Task<std::vector<Segment>> TavikClient::listSegments(QString meetingID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/segments"_s;
    // Passes the transcript limit explicitly, as exportMarkdown does, because the answer grows
    // with the length of the meeting.
    SegmentsResponse response = co_await r.decoded<SegmentsResponse>(path, u"GET"_s, std::nullopt, shortTimeoutSeconds,
                                                                     token, QLatin1StringView("SegmentsResponse"),
                                                                     TavikClientError::maximumTranscriptBytes);
    qCInfo(lcTransport).noquote() << u"loaded final segments meeting=%1 count=%2"_s.arg(
        meetingID, QString::number(response.segments.size()));
    // A member of a local is not moved implicitly; without std::move the whole list would be
    // copied. This is also why response is not const.
    co_return std::move(response.segments);
}

QCoro::Task<MeetingSummary> TavikClient::getSummary(QString meetingID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/summary"_s;
    const MeetingSummary summary = co_await r.decoded<MeetingSummary>(path, u"GET"_s, std::nullopt, shortTimeoutSeconds,
                                                                      token, QLatin1StringView("MeetingSummary"));
    qCInfo(lcTransport).noquote() << u"loaded meeting summary id=%1 citations=%2"_s.arg(
        meetingID, QString::number(summary.citations.size()));
    co_return summary;
}

QCoro::Task<QString> TavikClient::exportMarkdown(QString meetingID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/export.md"_s;
    // Uses data directly instead of decoded, since the answer is Markdown text and not JSON.
    const HttpResult result = co_await r.data(path, u"GET"_s, std::nullopt, shortTimeoutSeconds, token,
                                              TavikClientError::maximumTranscriptBytes);
    // The decoding is strict, so an export with bytes the decoder rejects fails as a whole and
    // does not return altered text.
    const std::optional<QString> text = strictUtf8(result.data);
    if (!text) {
        qCCritical(lcTransport).noquote() << u"http UTF-8 decode failed method=GET path=%1 status=%2 bytes=%3"_s.arg(
            path, QString::number(result.statusCode), QString::number(result.data.size()));
        throw TavikClientError::invalidUTF8Response(result.statusCode);
    }
    qCInfo(lcTransport).noquote() << u"exported meeting markdown id=%1 bytes=%2"_s.arg(
        meetingID, QString::number(result.data.size()));
    co_return *text;
}

QCoro::Task<Segment> TavikClient::retrySegmentTranslation(qint64 segmentID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/segments/"_s + QString::number(segmentID) + u"/translation/retry"_s;
    // The POST has no body, as the segment id in the path says everything.
    const auto response = co_await r.decoded<TranslationRetryResponse>(
        path, u"POST"_s, std::nullopt, retryTimeoutSeconds, token, QLatin1StringView("TranslationRetryResponse"));
    qCInfo(lcTransport).noquote() << u"manual translation retry completed segment=%1 retried=%2"_s.arg(
        QString::number(segmentID), boolText(response.retried));
    // The segment is returned whether or not the backend retried; the retried flag reaches only
    // the log, so callers cannot tell the two cases apart from the result.
    co_return response.segment;
}

QCoro::Task<void> TavikClient::renameSpeakers(QString meetingID, std::map<QString, QString> mapping,
                                              CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/speakers"_s;
    const QByteArray body = encodeBody(SpeakerMappingRequest{mapping}.toJson());
    // Only success matters here and the answer's body is dropped. The count logged below is the
    // number of names sent, not the number of segments changed.
    co_await r.data(path, u"PATCH"_s, body, shortTimeoutSeconds, token);
    qCInfo(lcTransport).noquote() << u"renamed meeting speakers id=%1 count=%2"_s.arg(meetingID,
                                                                                      QString::number(mapping.size()));
}

// Makes two requests: the capability is asked for on each call, and the change is sent only if the
// backend announces support.
QCoro::Task<Segment> TavikClient::updateSpeaker(qint64 segmentID, QString speaker, CancelToken token) const
{
    const Request r = request();
    const SpeakerCorrectionCapability capability = co_await r.capability(token);
    // Comparing the optional with true refuses both an explicit false and a missing value, so a
    // backend that does not mention the feature counts as lacking it.
    if (capability.manual_speaker_corrections != true) {
        qCCritical(lcTransport).noquote() << u"manual speaker correction rejected: backend capability unavailable"_s;
        throw TavikClientError::speakerCorrectionUnsupported();
    }
    const QString path = u"/segments/"_s + QString::number(segmentID) + u"/speaker"_s;
    const QByteArray body = encodeBody(SpeakerUpdateRequest{speaker}.toJson());
    const auto response = co_await r.decoded<SpeakerUpdateResponse>(path, u"PATCH"_s, body, shortTimeoutSeconds, token,
                                                                    QLatin1StringView("SpeakerUpdateResponse"));
    // The check runs after the PATCH has succeeded, so when it throws, the backend may already
    // have stored the change.
    if (response.segment.id != segmentID)
        throw dataCorrupted(u"Speaker update returned a different segment"_s);
    qCInfo(lcTransport).noquote() << u"corrected segment speaker segment=%1"_s.arg(QString::number(segmentID));
    co_return response.segment;
}

// Has three outcomes: memory missing or disabled gives an empty library marked as not enabled, an
// unknown profile throws, and otherwise the people are loaded.
QCoro::Task<SpeakerMemoryLibrary> TavikClient::speakerMemoryLibrary(CancelToken token) const
{
    const Request r = request();
    const SpeakerCorrectionCapability capability = co_await r.capability(token);
    // Being switched off is a normal state here and not an error, unlike in rememberVoice. No
    // second request is made.
    if (!capability.speaker_memory || !capability.speaker_memory->enabled)
        co_return SpeakerMemoryLibrary{false, {}};
    // A missing profile also compares unequal to the string, so it is refused like a different
    // one.
    if (capability.speaker_memory->profile != explicitSampleProfile)
        throw TavikClientError::speakerMemoryUnsupported();
    auto response = co_await r.decoded<RememberedPeopleResponse>(u"/speaker-memory/people"_s, u"GET"_s, std::nullopt,
                                                                 shortTimeoutSeconds, token,
                                                                 QLatin1StringView("RememberedPeopleResponse"));
    co_return SpeakerMemoryLibrary{true, std::move(response.people)};
}

QCoro::Task<void> TavikClient::rememberVoice(qint64 segmentID, QString name, std::optional<QString> personID,
                                             CancelToken token) const
{
    const Request r = request();
    const SpeakerCorrectionCapability capability = co_await r.capability(token);
    // Enrollment needs the feature, so missing, disabled and a different profile all end in the
    // same error. The order matters: speaker_memory must be known to hold a value before it is
    // dereferenced.
    if (!capability.speaker_memory || !capability.speaker_memory->enabled
        || capability.speaker_memory->profile != explicitSampleProfile)
        throw TavikClientError::speakerMemoryUnsupported();
    const QString path = u"/segments/"_s + QString::number(segmentID) + u"/speaker-memory"_s;
    const QByteArray body = encodeBody(VoiceEnrollmentRequest{name, personID}.toJson());
    const auto response = co_await r.decoded<VoiceEnrollmentResponse>(path, u"POST"_s, body, shortTimeoutSeconds, token,
                                                                      QLatin1StringView("VoiceEnrollmentResponse"));
    // The same name can be encoded in two ways: "é" is either one code point or "e" followed by a
    // combining accent. Both decompose to the same sequence in form D, so a backend that
    // normalizes names does not cause a false mismatch. Case and spaces still count.
    const bool sameName = response.display_name.normalized(QString::NormalizationForm_D)
        == name.normalized(QString::NormalizationForm_D);
    // Both ids must be present in any case. The person id is compared only if the caller named a
    // person; otherwise whichever id the backend chose is accepted. As with updateSpeaker, the
    // POST has already succeeded by now.
    if (response.person_id.isEmpty() || response.sample_id.isEmpty() || !sameName
        || (personID && response.person_id != *personID))
        throw dataCorrupted(u"Voice enrollment returned a different identity"_s);
    qCInfo(lcTransport).noquote() << u"voice explicitly enrolled segment=%1"_s.arg(QString::number(segmentID));
}

// Does not ask for the capability first, so a backend without voice memory answers with its own
// HTTP error, which is passed on.
QCoro::Task<void> TavikClient::forgetPerson(QString personID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/speaker-memory/people/"_s + pathSegment(personID);
    co_await r.data(path, u"DELETE"_s, std::nullopt, shortTimeoutSeconds, token);
    qCInfo(lcTransport).noquote() << u"voice person deleted id=%1"_s.arg(personID);
}

QCoro::Task<void> TavikClient::renameRememberedPerson(QString personID, QString name, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/speaker-memory/people/"_s + pathSegment(personID);
    // Reuses the enrollment body with the name alone, since the person is already identified by
    // the path.
    const QByteArray body = encodeBody(VoiceEnrollmentRequest{name, std::nullopt}.toJson());
    co_await r.data(path, u"PATCH"_s, body, shortTimeoutSeconds, token);
}

QCoro::Task<SpeakerMemoryDiagnosis> TavikClient::speakerMemoryDiagnosis(qint64 segmentID, CancelToken token) const
{
    const Request r = request();
    // The same path as in rememberVoice, told apart by the method: GET reads the diagnosis, POST
    // enrolls. Awaiting here, instead of handing the inner task on, keeps r alive until the answer
    // is decoded.
    co_return co_await r.decoded<SpeakerMemoryDiagnosis>(
        u"/segments/"_s + QString::number(segmentID) + u"/speaker-memory"_s, u"GET"_s, std::nullopt,
        shortTimeoutSeconds, token, QLatin1StringView("SpeakerMemoryDiagnosis"));
}

} // namespace tavik
