// A meeting's speakers and voice memory: the renames, the correction of one segment's speaker,
// the voice remembered with it, and the edits of the voice library.
#include "app/review/MeetingReview.h"

#include "app/live/LiveCaption.h"
#include "app/notice/NoticeBoard.h"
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
    // The plain comparison comes first, so identical strings skip both normalizations. "é" as one
    // code point matches "e" followed by a combining accent, while "A" and "a" remain two
    // speakers.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Walks the whole map instead of calling find(), because the map orders its keys by code units and
// would miss a label that is composed differently. The result points into the mapping and must not
// outlive it; null means that the label is not being renamed.
const QString *mappedLabel(const std::map<QString, QString> &mapping, const QString &label)
{
    for (const auto &[from, to] : mapping) {
        if (sameText(from, label))
            return &to;
    }
    return nullptr;
}

} // namespace

// Each speaker appears once, in the spelling met first. Unlabelled segments and "我" are left out.
QStringList MeetingReview::speakerLabels() const
{
    struct Label {
        QString text;
        // The normalized code points serve both the duplicate check and the sort, so each label is
        // converted once while text keeps the spelling to show.
        QList<uint> scalars;
    };
    std::vector<Label> labels;
    for (const Segment &segment : segments()) {
        if (segment.speaker.isEmpty() || sameText(segment.speaker, u"我"_s))
            continue;
        QList<uint> scalars = segment.speaker.normalized(QString::NormalizationForm_C).toUcs4();
        if (std::none_of(labels.cbegin(), labels.cend(), [&](const Label &seen) { return seen.scalars == scalars; }))
            labels.push_back({segment.speaker, std::move(scalars)});
    }
    // QString's own order compares UTF-16 units, which misplaces characters above U+FFFF.
    std::sort(labels.begin(), labels.end(), [](const Label &a, const Label &b) {
        // For example U+1F600 is stored as D83D DE00 and by units would come before U+FF21,
        // although its code point is higher.
        return std::lexicographical_compare(a.scalars.cbegin(), a.scalars.cend(), b.scalars.cbegin(), b.scalars.cend());
    });
    QStringList result;
    for (const Label &label : labels)
        result << label.text;
    return result;
}

// The edits test this once, before they set the editing flag, and not again after an await. From
// then on they compare the meeting ID instead.
bool MeetingReview::canEditSpeakers() const
{
    const MeetingPhase phase = m_meetingState.phase();
    return (phase == MeetingPhase::live || phase == MeetingPhase::review) && !m_meetingState.meetingID().isEmpty()
        && !isBusy() && !m_isDiscarding;
}

// Whoever calls this has to store false again on each way out, or the editing state would outlast
// the edit. Clearing the error first keeps the message of an earlier attempt from standing beside
// the new one.
void MeetingReview::beginSpeakerEdit()
{
    storeEditingSpeaker(true);
    storeSpeakerEditError(std::nullopt);
    // On a slow backend "已更新" of the previous save would stand for this one until it ends.
    m_parts.notices.withdraw(UserNoticeKey::speakerRenamed);
}

// Leaves the editing flag set; the caller clears it once it has finished its own reporting.
void MeetingReview::failSpeakerEdit(const QString &message)
{
    storeSpeakerEditError(message);
    showError(message);
}

// Sends the renames, then reloads what the backend now holds instead of patching labels locally,
// and last registers the voice if a segment was given. False can therefore also mean that the
// names were changed but the voice was not registered. The arguments are taken by value because
// the coroutine still reads them after it was suspended.
QCoro::Task<bool> MeetingReview::renameSpeakers(std::map<QString, QString> mapping,
                                                std::optional<qint64> rememberingSegmentID,
                                                std::optional<QString> personID)
{
    // A refusal leaves only a log entry: no error is stored and the editing flag is untouched.
    if (!canEditSpeakers() || mapping.empty()) {
        qCCritical(lcApp).noquote() << u"speaker rename rejected phase=%1 meeting=%2"_s.arg(
            m_meetingState.phaseRawValue(), m_meetingState.meetingID());
        co_return false;
    }
    beginSpeakerEdit();

    // The pointer turns null if this object is destroyed while a request is out. The check below
    // tests it before reading m_meetingState, which would otherwise be a member of a dead object.
    QPointer<MeetingReview> self(this);
    const QString meetingID = m_meetingState.meetingID();
    // A discard or a new meeting while a request was out: its answer belongs to no screen shown now.
    const auto left = [&] { return !self || m_meetingState.meetingID() != meetingID; };
    std::optional<QString> failure;
    try {
        // Fetched inside the try block so that an exception from here is reported like a failed
        // request. The shared pointer keeps the client alive across the awaits.
        std::shared_ptr<MeetingBackendClient> client = requireClient();
        std::map<QString, QString> changes;
        // Names that stay the same are not sent: {A→A, B→C} becomes {B→C}. The mapping itself is
        // kept whole, since the caption and the voice step below still read it.
        for (const auto &[from, to] : mapping) {
            if (!sameText(from, to))
                changes.emplace(from, to);
        }
        if (!changes.empty()) {
            auto renaming = client->renameSpeakers(meetingID, std::move(changes));
            co_await renaming;
            if (left())
                co_return endAbandonedEdit(self);
        }
        auto listing = client->listSegments(meetingID);
        std::vector<Segment> reloaded = co_await listing;
        if (left())
            co_return endAbandonedEdit(self);
        replaceSegments(QList<Segment>(reloaded.cbegin(), reloaded.cend()));
        // The live caption holds its own speaker label, which replacing the segments does not
        // reach.
        if (const QString *label = mappedLabel(mapping, m_parts.caption.speaker()))
            m_parts.caption.renameSpeaker(*label);
        // The phase is read after the awaits, as it may have moved on from live meanwhile. Outside
        // a ready review the stored summary is left alone.
        if (m_meetingState.phase() == MeetingPhase::review && m_isReady) {
            auto loading = client->getSummary(meetingID);
            MeetingSummary summary = co_await loading;
            if (left())
                co_return endAbandonedEdit(self);
            storeSummary(std::move(summary));
        }
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    // Needed again after the catch: a request may also fail once the meeting was left, and that
    // error must not show up on another meeting.
    if (left())
        co_return endAbandonedEdit(self);
    if (failure) {
        failSpeakerEdit(u"说话人名称更新失败："_s + *failure);
        qCCritical(lcApp).noquote() << u"speaker rename failed meeting=%1 error=%2"_s.arg(meetingID, *failure);
        storeEditingSpeaker(false);
        co_return false;
    }

    // The name comes from the first entry in key order, so a caller that passes a segment should
    // map just that segment's speaker. The check at the top guarantees that an entry exists.
    if (rememberingSegmentID) {
        auto remembering = rememberEditedVoice(*rememberingSegmentID, mapping.cbegin()->second, personID);
        const bool remembered = co_await remembering;
        if (left())
            co_return endAbandonedEdit(self);
        // The error was already shown by rememberEditedVoice; only the flag is left to clear.
        if (!remembered) {
            storeEditingSpeaker(false);
            co_return false;
        }
    }
    const QString done = m_meetingState.phase() == MeetingPhase::live ? u"说话人名称已更新，后续实时字幕将使用新名称"_s
                                                                      : u"说话人名称已更新，全文档和总结已替换"_s;
    // With the flag set the rename still ends as a success, just without this notice.
    if (!m_refusals.keepsSpeakerRenamesLocal)
        m_parts.notices.raise(UserNotice{UserNotice::Level::info, done, UserNotice::Presentation::persistent},
                              UserNoticeKey::speakerRenamed);
    storeEditingSpeaker(false);
    co_return true;
}

// Reaches members only through self, since it also runs after the object was destroyed. If merely
// the meeting changed, the editing flag is still cleared, or it would carry over to the next one.
// The constant false lets callers return the call directly.
bool MeetingReview::endAbandonedEdit(const QPointer<MeetingReview> &self)
{
    if (self) {
        qCInfo(lcApp).noquote() << u"speaker edit dropped after the meeting was left"_s;
        self->storeEditingSpeaker(false);
    }
    return false;
}

// Reassigns a single segment, unlike renameSpeakers, which changes a label throughout the meeting.
// A review is finalized again afterwards. Once the correction is stored, the result depends only
// on the voice step.
QCoro::Task<bool> MeetingReview::correctSpeaker(Segment segment, QString speaker, bool rememberVoice,
                                                std::optional<QString> personID)
{
    const QString meetingID = m_meetingState.meetingID();
    if (!canEditSpeakers() || !sameText(segment.meeting_id, meetingID))
        co_return false;
    beginSpeakerEdit();
    QPointer<MeetingReview> self(this);
    const auto left = [&] { return !self || m_meetingState.meetingID() != meetingID; };

    // The label is already right and only the voice is wanted, so the update and the costly second
    // finalization are skipped.
    if (rememberVoice && sameText(segment.speaker, speaker)) {
        auto remembering = rememberEditedVoice(segment.id, speaker, personID);
        const bool remembered = co_await remembering;
        if (left())
            co_return endAbandonedEdit(self);
        storeEditingSpeaker(false);
        co_return remembered;
    }

    Segment updated = segment;
    std::optional<QString> failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = requireClient();
        auto updating = client->updateSpeaker(segment.id, speaker);
        updated = co_await updating;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (left())
        co_return endAbandonedEdit(self);
    if (failure) {
        failSpeakerEdit(u"说话人归属更新失败："_s + *failure);
        qCCritical(lcApp).noquote() << u"manual speaker correction failed meeting=%1 segment=%2 error=%3"_s.arg(
            meetingID, QString::number(segment.id), *failure);
        storeEditingSpeaker(false);
        co_return false;
    }
    // Answered while the meeting was being finished: the finalization in progress may not
    // hold the correction, so it ends first and then runs again below.
    if (m_finalization.isRunning()) {
        auto finalized = m_finalization.wait();
        co_await finalized;
        if (left())
            co_return endAbandonedEdit(self);
    }

    // The old summary and the ready state go before the new segments arrive, so that a summary
    // made with the old label does not stand beside the corrected transcript.
    storeSummary(std::nullopt);
    storeReady(false);
    QList<Segment> corrected = segments();
    const auto replaced = std::find_if(corrected.begin(), corrected.end(),
                                       [&](const Segment &candidate) { return candidate.id == updated.id; });
    // The backend's version takes the old segment's place in the list. If the ID is no longer
    // there, nothing is inserted.
    if (replaced != corrected.end())
        *replaced = updated;
    replaceSegments(std::move(corrected));

    bool result = true;
    // A failed registration lowers the result but does not end the edit: the correction is already
    // stored, and a review still has to be finalized with it.
    if (rememberVoice) {
        auto remembering = rememberEditedVoice(segment.id, speaker, personID);
        result = co_await remembering;
        if (left())
            co_return endAbandonedEdit(self);
    }
    qCInfo(lcApp).noquote() << u"manual speaker correction saved meeting=%1 segment=%2"_s.arg(
        meetingID, QString::number(segment.id));

    // The transcript and summary of the review were built with the old label: finish again.
    if (m_meetingState.phase() == MeetingPhase::review) {
        m_host.enterReviewPhase(MeetingPhase::finishing);
        storeError(std::nullopt);
        auto finalizing = finalize(m_finishGeneratesSummary);
        co_await finalizing;
        // Only destruction is checked here, because nothing but the editing flag is touched after
        // this.
        if (!self)
            co_return false;
    }
    storeEditingSpeaker(false);
    co_return result;
}

// Runs after the name itself is settled, which is why its error says that the name was kept. False
// stands for a failure as well as for a meeting that was left; callers tell them apart with their
// own check, and they also clear the editing flag.
QCoro::Task<bool> MeetingReview::rememberEditedVoice(qint64 segmentID, QString name, std::optional<QString> personID)
{
    QPointer<MeetingReview> self(this);
    const QString meetingID = m_meetingState.meetingID();
    std::optional<QString> failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = requireClient();
        auto remembering = client->rememberVoice(segmentID, std::move(name), std::move(personID));
        co_await remembering;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    // The caller drops the outcome of a meeting that was left meanwhile.
    if (!self || m_meetingState.meetingID() != meetingID)
        co_return false;
    if (!failure)
        co_return true;
    failSpeakerEdit(u"本场姓名已保存，但声纹登记失败："_s + *failure);
    qCCritical(lcApp).noquote() << u"voice enrollment failed after name edit meeting=%1 segment=%2 error=%3"_s.arg(
        m_meetingState.meetingID(), QString::number(segmentID), *failure);
    co_return false;
}

// A plain read that neither checks canEditSpeakers nor sets the editing flag. Exceptions pass to
// the awaiting caller, and no member is used after the await.
QCoro::Task<SpeakerMemoryLibrary> MeetingReview::loadSpeakerMemoryLibrary()
{
    std::shared_ptr<MeetingBackendClient> client = requireClient();
    auto loading = client->speakerMemoryLibrary();
    co_return co_await loading;
}

// The ID is captured by value, and editVoiceLibrary holds the function in its own frame until the
// request ends, so the string outlasts it.
QCoro::Task<void> MeetingReview::forgetRememberedPerson(QString personID)
{
    auto editing = editVoiceLibrary([personID](MeetingBackendClient &client) { return client.forgetPerson(personID); });
    co_await editing;
}

QCoro::Task<void> MeetingReview::renameRememberedPerson(QString personID, QString name)
{
    auto editing = editVoiceLibrary(
        [personID, name](MeetingBackendClient &client) { return client.renameRememberedPerson(personID, name); });
    co_await editing;
}

// Shared frame of the library edits. Unlike the renames it stores no error text: a refusal or a
// failed request is thrown to whoever awaits it.
QCoro::Task<void> MeetingReview::editVoiceLibrary(std::function<QCoro::Task<void>(MeetingBackendClient &)> request)
{
    if (!canEditSpeakers())
        throw TavikClientError::speakerMemoryUnsupported();
    storeEditingSpeaker(true);
    QPointer<MeetingReview> self(this);
    std::exception_ptr failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = requireClient();
        auto sending = request(*client);
        co_await sending;
    } catch (...) {
        // Kept for later so that the flag is cleared on success and failure alike before the
        // exception travels on.
        failure = std::current_exception();
    }
    // The edit is not tied to a meeting ID, so it is enough that the object still exists.
    if (self)
        storeEditingSpeaker(false);
    if (failure)
        std::rethrow_exception(failure);
}

// Like the library read, this leaves the editing state alone and lets a failed request throw to
// the caller.
QCoro::Task<SpeakerMemoryDiagnosis> MeetingReview::loadSpeakerMemoryDiagnosis(qint64 segmentID)
{
    std::shared_ptr<MeetingBackendClient> client = requireClient();
    auto loading = client->speakerMemoryDiagnosis(segmentID);
    co_return co_await loading;
}

} // namespace tavik
