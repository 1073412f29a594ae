// Renaming and correcting speakers, remembering voices, and the backend's voice library.
#include "app/model/AppModel.h"

#include "core/backend/TavikClientError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Labels typed on different keyboards may differ only in composition; they name one speaker.
bool sameText(const QString &a, const QString &b)
{
    // The cheap exact comparison comes first; normalization runs only when it fails. An é stored
    // as U+00E9 and one stored as e followed by U+0301 differ in the first test and match in the
    // second.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Walks the map instead of using find(), whose key comparison would miss a label that differs only
// in composition. The result points into `mapping`, so it is valid only while that map lives. Null
// means no entry matches, which is different from an entry whose new name is empty.
const QString *mappedLabel(const std::map<QString, QString> &mapping, const QString &label)
{
    for (const auto &[from, to] : mapping) {
        if (sameText(from, label))
            return &to;
    }
    return nullptr;
}

SpeakerMemoryLibrary demoLibrary()
{
    return SpeakerMemoryLibrary{true, {{u"preview-alice"_s, u"Alice"_s, 3}, {u"preview-bob"_s, u"Bob"_s, 2}}};
}

} // namespace

// Returns each label once, in code point order. When two segments spell a label with different
// composition, the spelling seen first is the one returned.
QStringList AppModel::reviewSpeakerLabels() const
{
    struct Label {
        QString text;
        QList<uint> scalars;
    };
    std::vector<Label> labels;
    for (const Segment &segment : segments()) {
        if (segment.speaker.isEmpty() || sameText(segment.speaker, u"我"_s))
            continue;
        // The normalized code points serve both the duplicate test and the sort, while the label
        // itself keeps the spelling stored in the segment.
        QList<uint> scalars = segment.speaker.normalized(QString::NormalizationForm_C).toUcs4();
        if (std::none_of(labels.cbegin(), labels.cend(), [&](const Label &seen) { return seen.scalars == scalars; }))
            labels.push_back({segment.speaker, std::move(scalars)});
    }
    // QString's own order compares UTF-16 units, which misplaces characters above U+FFFF.
    std::sort(labels.begin(), labels.end(), [](const Label &a, const Label &b) {
        // U+FF5E sorts before U+1F600 here. By UTF-16 units it would come after, because the
        // surrogate pair of U+1F600 begins with 0xD83D.
        return std::lexicographical_compare(a.scalars.cbegin(), a.scalars.cend(), b.scalars.cbegin(), b.scalars.cend());
    });
    QStringList result;
    for (const Label &label : labels)
        result << label.text;
    return result;
}

// Starts the coroutine overload without waiting for it. The task runs up to its first suspension
// inside this call and then continues on its own, so the caller gets no result; a failed rename
// shows up through failSpeakerEdit(). No voice is remembered on this path.
void AppModel::renameSpeakers(const QVariantMap &mapping)
{
    std::map<QString, QString> names;
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it)
        names.emplace(it.key(), it.value().toString());
    auto running = renameSpeakers(std::move(names), std::nullopt, std::nullopt);
    Q_UNUSED(running);
}

// The gate for every speaker or voice library edit. Edits exclude one another because each one
// passes this check and sets m_isEditingSpeaker before its first wait, so a second edit started
// meanwhile is refused. Each exit after that must clear the flag again, or editing stays locked.
bool AppModel::canEditSpeakers() const
{
    return (m_phase == MeetingPhase::live || m_phase == MeetingPhase::review) && !m_meetingID.isEmpty()
        && !m_isEditingSpeaker && !m_isExporting && !m_isStartingNewMeeting && !m_isDiscardingSession;
}

void AppModel::storeEditedSegments(QList<Segment> segments)
{
    setSegments(std::move(segments));
    // The live caption is derived from the last segment, so it would keep showing the old label
    // without this.
    refreshLiveCaptionFromLastSegment();
}

// Shows the same text as the edit's own error and as a persistent notice. It leaves the editing
// flag alone; the coroutine that set the flag clears it.
void AppModel::failSpeakerEdit(const QString &message)
{
    setSpeakerEditError(message);
    showPersistentError(message);
}

// Renames labels across the whole meeting: the backend changes its copy, then the segments are
// read back and replace the local list. With `rememberingSegmentID` the voice of that segment is
// also enrolled under the new name. The result is false when any part failed, even if the rename
// itself has been stored.
QCoro::Task<bool> AppModel::renameSpeakers(std::map<QString, QString> mapping,
                                           std::optional<qint64> rememberingSegmentID,
                                           std::optional<QString> personID)
{
    // Refusing an empty mapping also protects the enrollment below, which reads the first entry
    // without checking.
    if (!canEditSpeakers() || mapping.empty()) {
        qCCritical(lcApp).noquote() << u"speaker rename rejected phase=%1 meeting=%2"_s.arg(phaseRawValue(), m_meetingID);
        co_return false;
    }
    setEditingSpeaker(true);
    setSpeakerEditError(std::nullopt);

    // The UI preview applies the mapping to the local list and finishes without a client, so a
    // requested enrollment is skipped as well.
    if (m_isUIPreviewMode) {
        QList<Segment> renamed = segments();
        for (Segment &segment : renamed) {
            if (const QString *label = mappedLabel(mapping, segment.speaker))
                segment.speaker = *label;
        }
        storeEditedSegments(std::move(renamed));
        setEditingSpeaker(false);
        co_return true;
    }

    // The model can be destroyed while this coroutine waits. Test `self` after every co_await
    // before touching a member.
    QPointer<AppModel> self(this);
    // Copied so that all requests of this edit name the same meeting, whatever happens to the
    // member during the waits.
    const QString meetingID = m_meetingID;
    std::optional<QString> failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = requireClient();
        std::map<QString, QString> changes;
        for (const auto &[from, to] : mapping) {
            // Entries that change nothing are not sent: {A→Alice, B→B} becomes {A→Alice}. If
            // nothing remains, the rename request is left out, but the reload and the enrollment
            // still run.
            if (!sameText(from, to))
                changes.emplace(from, to);
        }
        if (!changes.empty()) {
            auto renaming = client->renameSpeakers(meetingID, std::move(changes));
            co_await renaming;
            if (!self)
                co_return false;
        }
        auto listing = client->listSegments(meetingID);
        std::vector<Segment> reloaded = co_await listing;
        if (!self)
            co_return false;
        storeEditedSegments(QList<Segment>(reloaded.cbegin(), reloaded.cend()));
        // The current live speaker is kept apart from the segments, so the reload does not rename
        // it.
        if (const QString *label = mappedLabel(mapping, m_liveSpeaker))
            setLiveSpeaker(*label);
        // The phase is read after the waits, so it is the present one that decides. Only a
        // finished review has a summary to fetch again.
        if (m_phase == MeetingPhase::review && m_reviewReady) {
            auto loading = client->getSummary(meetingID);
            MeetingSummary summary = co_await loading;
            if (!self)
                co_return false;
            setReviewSummary(std::move(summary));
        }
    } catch (const std::exception &error) {
        // A handler cannot contain co_await, and the model may already be gone here, so only the
        // text is kept and reported after the check below.
        failure = describeError(error);
    }
    if (!self)
        co_return false;
    if (failure) {
        failSpeakerEdit(u"说话人名称更新失败："_s + *failure);
        qCCritical(lcApp).noquote() << u"speaker rename failed meeting=%1 error=%2"_s.arg(m_meetingID, *failure);
        setEditingSpeaker(false);
        co_return false;
    }

    if (rememberingSegmentID) {
        // The name enrolled is the value of the first entry in key order, so {S1→Ann, S2→Bob}
        // would enroll Ann. A caller that remembers a voice should pass a single entry.
        auto remembering = rememberEditedVoice(*rememberingSegmentID, mapping.cbegin()->second, personID);
        const bool remembered = co_await remembering;
        if (!self)
            co_return false;
        // rememberEditedVoice() has already shown the error. The rename is not rolled back.
        if (!remembered) {
            setEditingSpeaker(false);
            co_return false;
        }
    }
    setOperationNotice(UserNotice{UserNotice::Level::info,
                                  m_phase == MeetingPhase::live ? u"说话人名称已更新，后续实时字幕将使用新名称"_s
                                                                : u"说话人名称已更新，全文档和总结已替换"_s,
                                  UserNotice::Presentation::persistent});
    setEditingSpeaker(false);
    co_return true;
}

// Moves one segment to another speaker, unlike renameSpeakers(), which changes a label everywhere.
// The arguments are taken by value so that they stay alive in the coroutine frame across the
// waits.
QCoro::Task<bool> AppModel::correctSpeaker(Segment segment, QString speaker, bool rememberVoice,
                                           std::optional<QString> personID)
{
    // A segment that belongs to another meeting is refused here, before any state changes.
    if (!canEditSpeakers() || !sameText(segment.meeting_id, m_meetingID))
        co_return false;
    setEditingSpeaker(true);
    setSpeakerEditError(std::nullopt);
    QPointer<AppModel> self(this);

    // With the name unchanged, only the voice needs enrolling. Returning here keeps the summary
    // and the review intact, which the path below resets.
    if (rememberVoice && sameText(segment.speaker, speaker)) {
        auto remembering = rememberEditedVoice(segment.id, speaker, personID);
        const bool remembered = co_await remembering;
        if (!self)
            co_return false;
        setEditingSpeaker(false);
        co_return remembered;
    }

    Segment updated = segment;
    if (m_isUIPreviewMode) {
        updated.speaker = speaker;
    } else {
        std::optional<QString> failure;
        try {
            std::shared_ptr<MeetingBackendClient> client = requireClient();
            auto updating = client->updateSpeaker(segment.id, speaker);
            // The backend's answer replaces the whole segment, not just its speaker.
            updated = co_await updating;
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        if (!self)
            co_return false;
        if (failure) {
            failSpeakerEdit(u"说话人归属更新失败："_s + *failure);
            qCCritical(lcApp).noquote() << u"manual speaker correction failed meeting=%1 segment=%2 error=%3"_s.arg(
                m_meetingID, QString::number(segment.id), *failure);
            setEditingSpeaker(false);
            co_return false;
        }
    }

    setReviewSummary(std::nullopt);
    setReviewReady(false);
    // Read after the wait, so segments that arrived meanwhile are kept. If the identifier is no
    // longer in the list, nothing is replaced.
    QList<Segment> corrected = segments();
    const auto replaced = std::find_if(corrected.begin(), corrected.end(),
                                       [&](const Segment &candidate) { return candidate.id == updated.id; });
    if (replaced != corrected.end())
        *replaced = updated;
    storeEditedSegments(std::move(corrected));

    bool result = true;
    if (rememberVoice) {
        auto remembering = rememberEditedVoice(segment.id, speaker, personID);
        // A failed enrollment only turns the result to false; the correction stays and the review
        // is still rebuilt.
        result = co_await remembering;
        if (!self)
            co_return false;
    }
    qCInfo(lcApp).noquote() << u"manual speaker correction saved meeting=%1 segment=%2"_s.arg(
        m_meetingID, QString::number(segment.id));

    // The transcript and summary of the review were built with the old label: finish again.
    if (m_phase == MeetingPhase::review && !m_isUIPreviewMode) {
        // The editing flag stays set until the finalization ends, so no other edit can start on a
        // transcript that is being rebuilt.
        setPhase(MeetingPhase::finishing);
        setReviewError(std::nullopt);
        auto finalizing = finalizeAndLoadReview(m_meeting.finishGeneratesSummary);
        co_await finalizing;
        if (!self)
            co_return false;
    }
    setEditingSpeaker(false);
    co_return result;
}

// Enrolls the voice of a segment for an edit that is already under way. The caller must hold the
// editing flag and clear it afterwards. False means that the request failed, which has been
// reported by then, or that the model is gone.
QCoro::Task<bool> AppModel::rememberEditedVoice(qint64 segmentID, QString name, std::optional<QString> personID)
{
    if (m_isUIPreviewMode)
        co_return true;
    QPointer<AppModel> self(this);
    std::optional<QString> failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = requireClient();
        auto remembering = client->rememberVoice(segmentID, std::move(name), std::move(personID));
        co_await remembering;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return false;
    if (!failure)
        co_return true;
    failSpeakerEdit(u"本场姓名已保存，但声纹登记失败："_s + *failure);
    qCCritical(lcApp).noquote() << u"voice enrollment failed after name edit meeting=%1 segment=%2 error=%3"_s.arg(
        m_meetingID, QString::number(segmentID), *failure);
    co_return false;
}

// Errors go to the caller instead of into a notice. No member is read after the wait, so no guard
// on the model is needed, and the local shared pointer keeps the client alive until the answer
// comes.
QCoro::Task<SpeakerMemoryLibrary> AppModel::loadSpeakerMemoryLibrary()
{
    if (m_isUIPreviewMode)
        co_return demoLibrary();
    std::shared_ptr<MeetingBackendClient> client = requireClient();
    auto loading = client->speakerMemoryLibrary();
    co_return co_await loading;
}

QCoro::Task<void> AppModel::forgetRememberedPerson(QString personID)
{
    auto editing = editVoiceLibrary(
        [personID](MeetingBackendClient &client) { return client.forgetPerson(personID); });
    co_await editing;
}

QCoro::Task<void> AppModel::renameRememberedPerson(QString personID, QString name)
{
    auto editing = editVoiceLibrary(
        [personID, name](MeetingBackendClient &client) { return client.renameRememberedPerson(personID, name); });
    co_await editing;
}

// Runs one change of the voice library under the editing flag. `request` is held by value, so the
// identifiers its lambda captured live as long as the wait.
QCoro::Task<void> AppModel::editVoiceLibrary(std::function<QCoro::Task<void>(MeetingBackendClient &)> request)
{
    // There is no result to carry a refusal, so a closed gate is reported by throwing.
    if (!canEditSpeakers())
        throw TavikClientError::speakerMemoryUnsupported();
    setEditingSpeaker(true);
    QPointer<AppModel> self(this);
    std::exception_ptr failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = requireClient();
        auto sending = request(*client);
        co_await sending;
    } catch (...) {
        // Keeping the exception itself, not its text, lets the caller catch the original type
        // after the flag has been cleared.
        failure = std::current_exception();
    }
    if (self)
        setEditingSpeaker(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<SpeakerMemoryDiagnosis> AppModel::loadSpeakerMemoryDiagnosis(qint64 segmentID)
{
    std::shared_ptr<MeetingBackendClient> client = requireClient();
    auto loading = client->speakerMemoryDiagnosis(segmentID);
    co_return co_await loading;
}

} // namespace tavik
