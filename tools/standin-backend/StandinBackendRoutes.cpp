#include "StandinBackend.h"

#include "StandinReplies.h"

#include "core/backend/MeetingRequests.h"
#include "core/backend/SpeakerMemoryDiagnosis.h"
#include "core/backend/SpeakerRequests.h"
#include "core/backend/SummaryMetrics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

// The backend's routes: meetings, segments, the voice library, and the stand-in's own.
namespace tavik::standin {

// Dispatches on path length: one segment creates a meeting, two delete it, three run the action
// named last. The meeting is looked up before method and action are checked, so an unknown id gets
// 404 whatever was asked of it.
StandinBackend::Response StandinBackend::handleMeeting(const ReceivedRequest &request, const QStringList &path)
{
    Response failure;
    if (path.size() == 1) {
        if (request.method != "POST")
            return error(405, u"method not allowed"_s);
        // An empty result means the body was rejected and `failure` already holds the answer to
        // send. The other routes that take a typed body follow the same pattern.
        const auto body = decodeBody<CreateMeetingRequest>(request, failure);
        if (!body)
            return failure;
        return json(200, CreateMeetingResponse{addMeeting(body->source_lang, body->target_lang)}.toJson());
    }

    const auto it = m_meetings.find(path[1]);
    if (it == m_meetings.end())
        return error(404, u"meeting not found"_s);
    // A reference into the map, so edits below change the stored meeting. std::map keeps it valid
    // when other meetings are added; only erasing this entry ends it.
    StandinMeeting &meeting = it->second;
    const QString action = path.size() == 3 ? path[2] : QString();
    const QByteArray &method = request.method;

    if (path.size() == 2) {
        if (method != "DELETE")
            return error(405, u"method not allowed"_s);
        // Ends the life of `meeting` and its segments, so nothing after this may touch either.
        m_meetings.erase(it);
        changed();
        return noContent();
    }
    if (path.size() != 3)
        return error(404, u"not found"_s);

    if (action == u"finish"_s && method == "POST") {
        const auto body = decodeBody<FinishMeetingRequest>(request, failure);
        if (!body)
            return failure;
        return finish(meeting, *body);
    }
    if (action == u"finalization-status"_s && method == "GET") {
        // Scripted stages form one queue shared by all meetings, and each status request uses up
        // one. With "a" and "b" queued, the first two polls get those and the third gets the
        // meeting's own stage, which is "not_started" until finish() changes it.
        const QString stage = m_stages.isEmpty() ? meeting.stage : m_stages.takeFirst();
        return json(200, QJsonObject{{u"stage"_s, stage}});
    }
    if (action == u"summary-metrics"_s && method == "GET") {
        // Without a '?', indexOf gives -1 and mid(0) yields the whole target as if it were a
        // query. The check below therefore tests for the '?' again and rejects such a request.
        const QUrlQuery query(QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
        bool ok = false;
        const qint64 days = query.queryItemValue(u"days"_s).toLongLong(&ok);
        // A missing or non-numeric value leaves `ok` false. So days=1 and days=90 pass, while
        // days=0, days=91 and days=7d get 400.
        if (request.target.indexOf('?') < 0 || !ok || days < 1 || days > 90)
            return error(400, u"days must be an integer between 1 and 90"_s);
        SummaryMetrics metrics;
        metrics.window_days = days;
        qint64 attempt = 0;
        // Counts over every stored meeting, not just the one in the path. The window is only
        // echoed back and filters nothing.
        for (const auto &[id, m] : m_meetings) {
            if (!m.finished || !m.generateSummary)
                continue;
            ++metrics.requested_meetings;
            ++metrics.successful_meetings;
            ++attempt;
        }
        // A finished meeting that asked for a summary counts as one attempt that succeeded at
        // once, so the three sample counts are equal: three such meetings give 3, 3, 3 and rates
        // of 1.0. With none, the rates keep their initial values.
        metrics.first_attempt_sample_count = metrics.attempt_sample_count = metrics.eventual_sample_count = attempt;
        if (attempt > 0)
            metrics.first_attempt_success_rate = metrics.attempt_success_rate = metrics.eventual_success_rate = 1.0;
        // Describes the meeting in the path, not the last one counted above. The second condition
        // covers a summary set through FinishBehaviour for a meeting that did not request one.
        if (meeting.summary && (meeting.generateSummary || meeting.summary->containsGeneratedSummary()))
            metrics.latest_meeting = SummaryAttemptMetric{
                1, meeting.id, 1, u"succeeded"_s, u"standin"_s, u"standin"_s, 0, 0, std::nullopt, std::nullopt};
        return json(200, metrics.toJson());
    }
    if (action == u"segments"_s && method == "GET")
        return json(200, SegmentsResponse{meeting.segments}.toJson());
    if (action == u"summary"_s && method == "GET") {
        if (!meeting.summary)
            return error(404, u"meeting has no summary"_s);
        return json(200, meeting.summary->toJson());
    }
    if (action == u"export.md"_s && method == "GET")
        return Response{200, markdown(meeting).toUtf8(), "text/markdown; charset=utf-8", {}};
    if (action == u"speakers"_s && method == "PATCH") {
        const auto body = decodeBody<SpeakerMappingRequest>(request, failure);
        if (!body)
            return failure;
        qint64 updated = 0;
        // Each segment is looked up once by its old label, so a mapping that swaps A and B works
        // and renames are not chained. `updated` counts segments, not labels, and leaves out the
        // citations changed below.
        for (Segment &segment : meeting.segments) {
            const auto renamed = body->mapping.find(segment.speaker);
            if (renamed != body->mapping.end()) {
                segment.speaker = renamed->second;
                ++updated;
            }
        }
        // The review's summary quotes speakers by label: it follows the rename.
        if (meeting.summary) {
            for (SummaryCitation &citation : meeting.summary->citations) {
                const auto renamed = body->mapping.find(citation.speaker);
                if (renamed != body->mapping.end())
                    citation.speaker = renamed->second;
            }
        }
        changed();
        return json(200, QJsonObject{{u"updated"_s, updated}});
    }
    return error(404, u"not found"_s);
}

// Segment routes carry no meeting id, so this scans all meetings and returns the first match.
// `owner` is written only on a hit. The pointer leads into the meeting's vector, so adding
// segments to that meeting can invalidate it.
Segment *StandinBackend::findSegment(qint64 id, StandinMeeting **owner)
{
    for (auto &[meetingID, meeting] : m_meetings) {
        for (Segment &segment : meeting.segments) {
            if (segment.id == id) {
                if (owner)
                    *owner = &meeting;
                return &segment;
            }
        }
    }
    return nullptr;
}

// Resolves the segment first: an id that does not parse gets 400 and an unknown one 404, before
// the action is considered.
StandinBackend::Response StandinBackend::handleSegment(const ReceivedRequest &request, const QStringList &path)
{
    if (path.size() < 3)
        return error(404, u"not found"_s);
    const std::optional<qint64> id = parseId(path[1]);
    if (!id)
        return error(400, u"segment id must be a positive integer"_s);
    StandinMeeting *meeting = nullptr;
    Segment *segment = findSegment(*id, &meeting);
    if (!segment)
        return error(404, u"segment not found"_s);
    Response failure;
    const QByteArray &method = request.method;

    if (path.size() == 4 && path[2] == u"translation"_s && path[3] == u"retry"_s && method == "POST") {
        // Taken only once the segment is known to exist, so a retry answered with 404 uses up no
        // scripted outcome.
        const RetryOutcome outcome = m_retryOutcomes.isEmpty() ? RetryOutcome::translate : m_retryOutcomes.takeFirst();
        switch (outcome) {
        case RetryOutcome::fail:
            return error(502, u"translation engine unavailable (scripted)"_s);
        case RetryOutcome::untranslated:
            return json(200, TranslationRetryResponse{*segment, false}.toJson());
        case RetryOutcome::otherMeeting:
        case RetryOutcome::otherSegment: {
            // Works on a copy, so the mismatched answer never reaches the stored segment. For
            // segment 5, otherSegment answers with id 1000005.
            Segment other = *segment;
            if (outcome == RetryOutcome::otherMeeting)
                other.meeting_id = meeting->id + u"-other"_s;
            else
                other.id = segment->id + 1000000;
            other.translation = u"["_s + meeting->targetLang + u"] "_s + segment->text;
            return json(200, TranslationRetryResponse{other, true}.toJson());
        }
        case RetryOutcome::translate:
            break;
        }
        // Only an empty translation is filled. For target "zh" and text "hello" the first retry
        // stores "[zh] hello" and reports true; a second returns the same text with false.
        const bool retried = segment->translation.isEmpty();
        if (retried) { // marked as the stand-in's, never passed off as a translation
            segment->translation = u"["_s + meeting->targetLang + u"] "_s + segment->text;
            changed();
        }
        return json(200, TranslationRetryResponse{*segment, retried}.toJson());
    }
    if (path.size() != 3)
        return error(404, u"not found"_s);
    if (path[2] == u"speaker"_s && method == "PATCH") {
        const auto body = decodeBody<SpeakerUpdateRequest>(request, failure);
        if (!body)
            return failure;
        segment->speaker = body->speaker;
        // Read back by the speaker-memory diagnosis of this segment. The meeting-wide rename sets
        // no such mark.
        m_manualSpeaker[*id] = true;
        changed();
        return json(200, SpeakerUpdateResponse{*segment}.toJson());
    }
    if (path[2] == u"speaker-memory"_s && method == "POST") {
        const auto body = decodeBody<VoiceEnrollmentRequest>(request, failure);
        if (!body)
            return failure;
        if (body->display_name.trimmed().isEmpty())
            return error(400, u"display_name must not be empty"_s);
        QString personID;
        // A given person_id adds a sample to that person and also takes over the display name
        // sent; an unknown id is refused rather than created. Without one, a new person is made,
        // the first being "person-1" when the counter starts at 1.
        if (body->person_id) {
            const auto person = m_people.find(*body->person_id);
            if (person == m_people.end())
                return error(404, u"person not found"_s);
            person->second.display_name = body->display_name;
            ++person->second.sample_count;
            personID = person->first;
        } else {
            personID = u"person-"_s + QString::number(m_nextPerson++);
            m_people.emplace(personID, RememberedPerson{personID, body->display_name, 1});
            m_peopleOrder.append(personID);
        }
        // Moves when an enrolment or a deletion changes the samples held, but not on a plain
        // rename. Diagnoses report it with each decision.
        ++m_libraryRevision;
        // One link per segment: enrolling the same segment again replaces the person it points to.
        m_enrolledSamples[*id] = personID;
        changed();
        const QString sampleID = u"sample-"_s + QString::number(m_nextSample++);
        return json(200, VoiceEnrollmentResponse{personID, sampleID, body->display_name}.toJson());
    }
    if (path[2] == u"speaker-memory"_s && method == "GET") {
        SpeakerMemoryDiagnosis diagnosis{segment->speaker, m_manualSpeaker.count(*id) > 0, {}};
        const auto enrolled = m_enrolledSamples.find(*id);
        // The person must still exist, because at() below throws on a missing key.
        if (enrolled != m_enrolledSamples.end() && m_people.count(enrolled->second)) {
            // The segment is itself a sample of that person: the one comparison the stand-in can
            // make without listening.
            diagnosis.decisions.push_back(
                {u"matched"_s, m_libraryRevision, {{m_people.at(enrolled->second).display_name, 1.0}}});
        } else if (m_people.empty()) {
            diagnosis.decisions.push_back({u"empty_or_incompatible_library"_s, m_libraryRevision, {}});
        } else {
            // The stand-in compares no voices: every candidate scores 0.
            SpeakerMemoryDiagnosis::Decision decision{u"below_threshold"_s, m_libraryRevision, {}};
            for (const RememberedPerson &person : people())
                decision.candidates.push_back({person.display_name, 0.0});
            diagnosis.decisions.push_back(decision);
        }
        return json(200, diagnosis.toJson());
    }
    return error(404, u"not found"_s);
}

// The person is looked up before the method is checked, so an unknown id gets 404 even for an
// unsupported method.
StandinBackend::Response StandinBackend::handlePeople(const ReceivedRequest &request, const QStringList &path)
{
    if (path.size() < 2 || path[1] != u"people"_s)
        return error(404, u"not found"_s);
    if (path.size() == 2) {
        if (request.method != "GET")
            return error(405, u"method not allowed"_s);
        return json(200, RememberedPeopleResponse{people()}.toJson());
    }
    if (path.size() != 3)
        return error(404, u"not found"_s);
    const auto person = m_people.find(path[2]);
    if (person == m_people.end())
        return error(404, u"person not found"_s);
    if (request.method == "DELETE") {
        // The order list and the sample links are cleaned first because both compare with
        // person->first, which is destroyed when the entry is erased.
        m_peopleOrder.removeAll(person->first);
        std::erase_if(m_enrolledSamples, [&](const auto &entry) { return entry.second == person->first; });
        m_people.erase(person);
        ++m_libraryRevision;
        changed();
        return noContent();
    }
    if (request.method == "PATCH") {
        Response failure;
        const auto body = decodeBody<VoiceEnrollmentRequest>(request, failure);
        if (!body)
            return failure;
        // The body type is shared with enrolment, where person_id chooses the person. Here the
        // path does that, so a second id is refused.
        if (body->person_id)
            return error(400, u"person_id is not accepted here"_s);
        person->second.display_name = body->display_name;
        changed();
        return json(200, person->second.toJson());
    }
    return error(405, u"method not allowed"_s);
}

// Marks the meeting finished, then stores and returns either the configured summary or one built
// from its segments. The stored copy is what the summary route, the export and the speaker rename
// work on.
StandinBackend::Response StandinBackend::finish(StandinMeeting &meeting, const FinishMeetingRequest &body)
{
    // Runs before the segments are read, so any the handler adds to this meeting are counted in
    // the summary below.
    if (m_finishHandler)
        m_finishHandler(meeting.id);
    meeting.finished = true;
    meeting.generateSummary = body.generate_summary;
    meeting.lastSequences = body.last_sequences;
    meeting.stage = u"saving_review"_s;
    // The configured summary is not used up: later finishes get it too until the behaviour is
    // replaced. It is sent even when the request asked for no summary.
    if (m_finish.summary) {
        meeting.summary = *m_finish.summary;
        changed();
        return json(200, m_finish.summary->toJson());
    }
    MeetingSummary summary;
    qint64 duration = 0;
    // Takes the latest end, not the last segment's, so order does not matter: ends of 4000, 9000
    // and 7000 give 9000. A meeting without segments gives 0.
    for (const Segment &segment : meeting.segments)
        duration = std::max(duration, segment.end_ms);
    summary.duration_ms = duration;
    if (body.generate_summary) {
        // Plain counts, never invented content.
        summary.summary = u"示例摘要：共 %1 段发言，%2 毫秒。"_s.arg(meeting.segments.size()).arg(duration);
        for (const Segment &segment : meeting.segments) {
            summary.citations.push_back({segment.speaker, segment.text, segment.translation});
            // Checked after the push, so at most the first three segments are cited, and fewer
            // when the meeting has fewer.
            if (summary.citations.size() == 3)
                break;
        }
    }
    // A finished meeting answers its summary as the finish did, also one of its transcript alone,
    // which the review reloads after a rename.
    meeting.summary = summary;
    changed();
    return json(200, summary.toJson());
}

// Test-only routes: what the archive holds, and scripts for a stand-in that runs as a process.
StandinBackend::Response StandinBackend::handleControl(const ReceivedRequest &request, const QStringList &path)
{
    if (path.size() == 2 && path[1] == u"meetings"_s && request.method == "GET") {
        QJsonArray ids;
        for (const auto &[id, meeting] : m_meetings)
            ids.append(id);
        return json(200, QJsonObject{{u"meetings"_s, ids}});
    }
    if (path.size() == 4 && path[1] == u"meetings"_s && path[3] == u"archive"_s && request.method == "GET") {
        const StandinMeeting *found = meeting(path[2]);
        if (!found)
            return error(404, u"meeting not found"_s);
        return json(200, archiveJson(*found));
    }
    if (path.size() == 2 && path[1] == u"script"_s && request.method == "POST") {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        // A parse failure yields a null document, so this one test turns away broken JSON as well
        // as a top-level array.
        if (!document.isObject())
            return error(400, u"a script is one JSON object"_s);
        // applyScript returns a text only on failure; that text becomes the 400 answer.
        if (const std::optional<QString> failure = applyScript(document.object()))
            return error(400, *failure);
        return json(200, QJsonObject{{u"applied"_s, true}});
    }
    return error(404, u"not found"_s);
}

// Builds the export from current labels, so renames show up in it. The summary section appears
// only for generated content, while the transcript heading is written even with no segments. A
// translated line reads "- **A**（1200 毫秒）：hello / [zh] hello"; without a translation it ends after
// the text.
QString StandinBackend::markdown(const StandinMeeting &meeting) const
{
    QString text = u"# 会议 "_s + meeting.id + u"\n\n"_s;
    if (meeting.summary && meeting.summary->containsGeneratedSummary())
        text += u"## 摘要\n\n"_s + meeting.summary->summary + u"\n\n"_s;
    text += u"## 转写\n\n"_s;
    for (const Segment &segment : meeting.segments) {
        text +=
            u"- **"_s + segment.speaker + u"**（"_s + QString::number(segment.start_ms) + u" 毫秒）："_s + segment.text;
        if (!segment.translation.isEmpty())
            text += u" / "_s + segment.translation;
        text += u'\n';
    }
    return text;
}

} // namespace tavik::standin
