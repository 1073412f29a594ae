#include "StandinBackend.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// The audio archive, and the state a stand-in with a state directory keeps across a restart.
namespace tavik::standin {

namespace {

// JSON has no infinity, and digital silence has a level of minus infinity, so a non-finite level
// is written as null. levelFromJson turns it back.
QJsonValue levelJson(double dbfs)
{
    return std::isfinite(dbfs) ? QJsonValue(dbfs) : QJsonValue();
}

// Anything but a number, whether null or an absent key, reads as minus infinity, the level of
// digital silence.
double levelFromJson(const QJsonValue &value)
{
    return value.isDouble() ? value.toDouble() : -std::numeric_limits<double>::infinity();
}

// Shared by the journal and archiveJson, each of which adds its own field: the journal the meeting
// id, archiveJson the duplicate count. The count is left out here because a journal line describes
// one delivery, not a total.
QJsonObject chunkJson(const ArchivedChunk &chunk)
{
    return QJsonObject{
        {u"source"_s, chunk.source},
        {u"seq"_s, chunk.seq},
        {u"start_ms"_s, chunk.startMs},
        {u"end_ms"_s, chunk.endMs},
        {u"encoding"_s, chunk.encoding},
        {u"bytes"_s, chunk.bytes},
        {u"level_dbfs"_s, levelJson(chunk.levelDbfs)},
    };
}

} // namespace

// Returns true for the first delivery of a chunk to a known meeting. False covers two cases, an
// unknown meeting and a repeat, so a caller that must tell them apart has to look the meeting up
// first, as the audio channel does.
bool StandinBackend::archiveChunk(const QString &meetingID, const ArchivedChunk &chunk)
{
    const auto it = m_meetings.find(meetingID);
    if (it == m_meetings.end())
        return false;
    StandinMeeting &meeting = it->second;
    // The key pairs source and sequence number, so chunk 5 of the microphone and chunk 5 of the
    // system sound are separate entries. On a repeat try_emplace leaves the first delivery in
    // place and the new content is not stored.
    const auto [entry, fresh] = meeting.archive.try_emplace({chunk.source, chunk.seq}, chunk);
    if (!fresh) {
        ++entry->second.duplicates;
        ++meeting.duplicates;
    }
    // Repeats are journalled too, which is how their count survives: a chunk delivered twice
    // leaves two lines, and the replay stores the first and counts the second as one duplicate.
    if (m_archiveJournal) {
        // Written before the acknowledgement goes out, so that a killed process keeps every chunk
        // it acknowledged.
        QJsonObject line = chunkJson(chunk);
        line.insert(u"meeting_id"_s, meetingID);
        // Compact JSON holds no raw line break, so one line is exactly one chunk and loadState can
        // read the journal line by line.
        m_archiveJournal->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        m_archiveJournal->flush();
    }
    return fresh;
}

// Builds the report in one pass over the archive, keeping a running summary per source in a JSON
// object that each chunk updates. Chunks missing after the last archived one cannot show up as
// gaps; last_sequences is reported beside them for that comparison.
QJsonObject StandinBackend::archiveJson(const StandinMeeting &meeting)
{
    QJsonArray chunks;
    std::map<QString, QJsonObject> sources;
    std::map<QString, QJsonArray> missing;
    for (const auto &[key, chunk] : meeting.archive) {
        QJsonObject entry = chunkJson(chunk);
        entry.insert(u"duplicates"_s, chunk.duplicates);
        chunks.append(entry);
        QJsonObject &source = sources[chunk.source];
        // The map runs in sequence order within a source: gaps from 1 (the first chunk) on are
        // the chunks a complete upload would have and the archive lacks.
        const qint64 expected = source.contains(u"last_seq"_s) ? source.value(u"last_seq"_s).toInteger() + 1 : 1;
        // With chunks 2 and 5 archived, chunk 2 is compared with 1 and adds 1 to the missing list;
        // chunk 5 is compared with 3 and adds 3 and 4. last_seq must therefore be updated after
        // this loop.
        for (qint64 seq = expected; seq < chunk.seq; ++seq)
            missing[chunk.source].append(seq);
        if (!source.contains(u"first_seq"_s)) {
            source.insert(u"first_seq"_s, chunk.seq);
            source.insert(u"start_ms"_s, chunk.startMs);
        }
        source.insert(u"last_seq"_s, chunk.seq);
        source.insert(u"chunks"_s, source.value(u"chunks"_s).toInteger() + 1);
        // The end is a maximum, since a chunk with a higher sequence number need not end later.
        // The start is simply that of the lowest sequence number.
        source.insert(u"end_ms"_s, std::max(source.value(u"end_ms"_s).toInteger(), chunk.endMs));
        source.insert(u"duplicates"_s, source.value(u"duplicates"_s).toInteger() + chunk.duplicates);
    }
    QJsonObject bySource;
    for (auto &[name, source] : sources) {
        // The lookup creates an empty array for a source without gaps, so the key is present for
        // each source.
        source.insert(u"missing"_s, missing[name]);
        bySource.insert(name, source);
    }
    QJsonObject lastSequences;
    for (const auto &[source, seq] : meeting.lastSequences)
        lastSequences.insert(source, seq);
    return QJsonObject{
        {u"meeting_id"_s, meeting.id},         {u"finished"_s, meeting.finished}, {u"last_sequences"_s, lastSequences},
        {u"duplicates"_s, meeting.duplicates}, {u"sources"_s, bySource},          {u"chunks"_s, chunks},
    };
}

// Returns nothing on success and a readable message on failure. The directory is stored before
// loadState, which takes its paths from it.
std::optional<QString> StandinBackend::setStateDirectory(const QString &directory)
{
    if (!QDir().mkpath(directory))
        return u"cannot create %1"_s.arg(directory);
    m_stateDirectory = directory;
    loadState();
    auto journal = std::make_unique<QFile>(QDir(directory).filePath(u"archive.jsonl"_s));
    if (!journal->open(QIODevice::WriteOnly | QIODevice::Append))
        return u"cannot open %1: %2"_s.arg(journal->fileName(), journal->errorString());
    // Assigned after the file has opened, so archiveChunk can take a non-null journal to mean an
    // open one. During the load it is not yet set by this call.
    m_archiveJournal = std::move(journal);
    changed();
    return std::nullopt;
}

// Without a state directory this does nothing. Otherwise it saves a full snapshot, so a new
// persistent field must be added both here and in loadState. Duplicate counts are omitted because
// replaying the journal rebuilds them.
void StandinBackend::changed()
{
    if (m_stateDirectory.isEmpty())
        return;
    QJsonArray meetings;
    for (const auto &[id, meeting] : m_meetings) {
        QJsonArray segments;
        for (const Segment &segment : meeting.segments)
            segments.append(segment.toJson());
        QJsonObject lastSequences;
        for (const auto &[source, seq] : meeting.lastSequences)
            lastSequences.insert(source, seq);
        QJsonObject entry{
            {u"id"_s, id},
            {u"source_lang"_s, meeting.sourceLang},
            {u"target_lang"_s, meeting.targetLang},
            {u"finished"_s, meeting.finished},
            {u"generate_summary"_s, meeting.generateSummary},
            {u"last_sequences"_s, lastSequences},
            {u"stage"_s, meeting.stage},
            {u"segments"_s, segments},
        };
        // An absent key means no summary; loadState tests for the key before decoding.
        if (meeting.summary)
            entry.insert(u"summary"_s, meeting.summary->toJson());
        meetings.append(entry);
    }
    QJsonArray people;
    for (const RememberedPerson &person : this->people())
        people.append(person.toJson());
    QJsonArray manual;
    for (const auto &[id, set] : m_manualSpeaker)
        manual.append(id);
    // JSON object keys are strings, so segment ids are written in decimal and parsed back with
    // toLongLong.
    QJsonObject enrolled;
    for (const auto &[segmentID, personID] : m_enrolledSamples)
        enrolled.insert(QString::number(segmentID), personID);
    const QJsonObject state{
        {u"next_meeting"_s, m_nextMeeting},
        {u"next_segment"_s, m_nextSegment},
        {u"next_person"_s, m_nextPerson},
        {u"next_sample"_s, m_nextSample},
        {u"library_revision"_s, m_libraryRevision},
        {u"meetings"_s, meetings},
        {u"people"_s, people},
        {u"manual_speaker_segments"_s, manual},
        {u"enrolled_samples"_s, enrolled},
    };
    QSaveFile file(QDir(m_stateDirectory).filePath(u"state.json"_s));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        qWarning().noquote() << u"standin: cannot save state to %1: %2"_s.arg(file.fileName(), file.errorString());
}

void StandinBackend::loadState()
{
    QFile stateFile(QDir(m_stateDirectory).filePath(u"state.json"_s));
    // A file that cannot be opened is no error: on a first start there is none, and the counters
    // keep their initial values.
    if (stateFile.open(QIODevice::ReadOnly)) {
        try {
            const QJsonObject state = json::decode<QJsonObject>(stateFile.readAll());
            m_nextMeeting = state.value(u"next_meeting"_s).toInteger(1);
            m_nextSegment = state.value(u"next_segment"_s).toInteger(1);
            m_nextPerson = state.value(u"next_person"_s).toInteger(1);
            m_nextSample = state.value(u"next_sample"_s).toInteger(1);
            m_libraryRevision = state.value(u"library_revision"_s).toInteger();
            for (const QJsonValue &value : state.value(u"meetings"_s).toArray()) {
                const QJsonObject entry = value.toObject();
                StandinMeeting meeting;
                meeting.id = entry.value(u"id"_s).toString();
                meeting.sourceLang = entry.value(u"source_lang"_s).toString();
                meeting.targetLang = entry.value(u"target_lang"_s).toString();
                meeting.finished = entry.value(u"finished"_s).toBool();
                meeting.generateSummary = entry.value(u"generate_summary"_s).toBool();
                meeting.stage = entry.value(u"stage"_s).toString();
                const QJsonObject lastSequences = entry.value(u"last_sequences"_s).toObject();
                for (auto it = lastSequences.begin(); it != lastSequences.end(); ++it)
                    meeting.lastSequences[it.key()] = it.value().toInteger();
                meeting.segments = JsonCodec<std::vector<Segment>>::decode(entry.value(u"segments"_s), u"segments"_s);
                if (entry.contains(u"summary"_s))
                    meeting.summary = JsonCodec<MeetingSummary>::decode(entry.value(u"summary"_s), u"summary"_s);
                m_meetings[meeting.id] = std::move(meeting);
            }
            for (const RememberedPerson &person :
                 JsonCodec<std::vector<RememberedPerson>>::decode(state.value(u"people"_s), u"people"_s)) {
                m_people[person.id] = person;
                // The order of the saved array becomes the order of people, so it must be kept
                // when saving.
                m_peopleOrder.append(person.id);
            }
            for (const QJsonValue &id : state.value(u"manual_speaker_segments"_s).toArray())
                m_manualSpeaker[id.toInteger()] = true;
            const QJsonObject enrolled = state.value(u"enrolled_samples"_s).toObject();
            for (auto it = enrolled.begin(); it != enrolled.end(); ++it)
                m_enrolledSamples[it.key().toLongLong()] = it.value().toString();
        } catch (const JsonDecodingError &e) {
            qWarning().noquote() << u"standin: ignoring unreadable state %1: %2"_s.arg(stateFile.fileName(),
                                                                                       e.description());
        }
    }

    QFile journal(QDir(m_stateDirectory).filePath(u"archive.jsonl"_s));
    if (!journal.open(QIODevice::ReadOnly))
        return;
    while (!journal.atEnd()) {
        // A line cut short by a killed process was never acknowledged: it is skipped.
        const QJsonObject line = QJsonDocument::fromJson(journal.readLine()).object();
        const auto it = m_meetings.find(line.value(u"meeting_id"_s).toString());
        // Unparsable text yields an empty object. A line whose meeting is not in the restored
        // state is passed over as well.
        if (line.isEmpty() || it == m_meetings.end())
            continue;
        const ArchivedChunk chunk{line.value(u"source"_s).toString(),         line.value(u"seq"_s).toInteger(),
                                  line.value(u"start_ms"_s).toInteger(),      line.value(u"end_ms"_s).toInteger(),
                                  line.value(u"encoding"_s).toString(),       line.value(u"bytes"_s).toInteger(),
                                  levelFromJson(line.value(u"level_dbfs"_s)), 0};
        // The same insert-or-count rule as in archiveChunk. Each chunk starts at zero duplicates,
        // and later lines with the same key raise both the chunk's and the meeting's count.
        const auto [entry, fresh] = it->second.archive.try_emplace({chunk.source, chunk.seq}, chunk);
        if (!fresh) {
            ++entry->second.duplicates;
            ++it->second.duplicates;
        }
    }
}

} // namespace tavik::standin
