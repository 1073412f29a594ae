/*
 * Backs the speaker editor of one transcript segment: it keeps the draft and its options, derives
 * what the views show from them and from the review, and sends edits to the review. The invokable
 * methods start coroutines that wait for the review, then store the outcome in members and emit
 * stateChanged, on which the views read the derived values again. Opening the editor also loads
 * the voice memory's library, which the person picker and the person actions depend on. As the
 * controller can be destroyed during a wait, the coroutines check a guarded pointer before they
 * touch members again.
 */
#include "app/speakers/SpeakerLabelEditorController.h"

#include "app/review/MeetingReview.h"
#include "app/speakers/SpeakerNamePolicy.h"
#include "core/async/Detached.h"
#include "core/util/LogText.h"

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace tavik {

SpeakerLabelEditorController::SpeakerLabelEditorController(QObject *parent) : QObject(parent) {}

SpeakerLabelEditorController::~SpeakerLabelEditorController() = default;

void SpeakerLabelEditorController::setReview(MeetingReview *review)
{
    if (m_review == review)
        return;
    // Drops every connection from the old review to this object; otherwise its signals would still
    // trigger stateChanged here.
    if (m_review)
        disconnect(m_review, nullptr, this, nullptr);
    m_review = review;
    if (m_review) {
        // The chip's and the save button's availability, the editing flag and the failure text are
        // computed from the review on each read, so a change there only has to be announced again
        // as stateChanged.
        for (const auto changed : {&MeetingReview::gatesChanged, &MeetingReview::isEditingSpeakerChanged,
                                   &MeetingReview::speakerEditErrorChanged})
            connect(m_review, changed, this, &SpeakerLabelEditorController::stateChanged);
    }
    Q_EMIT reviewChanged();
    Q_EMIT stateChanged();
}

void SpeakerLabelEditorController::setSegmentID(const QVariant &value)
{
    // A value that does not convert to a number gives 0, which is also the initial id.
    const qint64 id = value.toLongLong();
    if (m_segmentID == id)
        return;
    m_segmentID = id;
    Q_EMIT segmentChanged();
}

void SpeakerLabelEditorController::setSource(const QString &source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT segmentChanged();
}

void SpeakerLabelEditorController::setSpeaker(const QString &speaker)
{
    if (m_speaker == speaker)
        return;
    m_speaker = speaker;
    Q_EMIT segmentChanged();
    // The unchanged-name rule compares with the speaker.
    Q_EMIT stateChanged();
}

QString SpeakerLabelEditorController::chipText() const
{
    return SpeakerNamePolicy::chipText(m_speaker);
}

QString SpeakerLabelEditorController::helpText() const
{
    return u"编辑说话人："_s + m_speaker;
}

bool SpeakerLabelEditorController::showsMemoryControls() const
{
    return m_source == u"system"_s;
}

bool SpeakerLabelEditorController::chipEnabled() const
{
    // An open editor keeps its chip usable.
    return m_presented || (m_review && m_review->canEditSpeakers());
}

void SpeakerLabelEditorController::setDraft(const QString &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT stateChanged();
}

void SpeakerLabelEditorController::setRenameAll(bool all)
{
    if (m_renameAll == all)
        return;
    m_renameAll = all;
    Q_EMIT stateChanged();
}

void SpeakerLabelEditorController::setRememberVoice(bool remember)
{
    if (m_rememberVoice == remember)
        return;
    m_rememberVoice = remember;
    Q_EMIT stateChanged();
}

bool SpeakerLabelEditorController::validName() const
{
    return SpeakerNamePolicy::isValidName(m_draft, m_speaker, m_rememberVoice);
}

bool SpeakerLabelEditorController::saveEnabled() const
{
    // Also false without a review, which saveDraft() relies on before it uses m_review.
    return validName() && m_review && m_review->canEditSpeakers();
}

bool SpeakerLabelEditorController::isEditing() const
{
    return m_review && m_review->isEditingSpeaker();
}

QString SpeakerLabelEditorController::saveFailureText() const
{
    if (!m_saveFailed)
        return {};
    // The review's own text wins; the fixed one covers a failed save for which the review holds no
    // error.
    if (m_review && m_review->speakerEditError())
        return *m_review->speakerEditError();
    return u"保存失败，请重试"_s;
}

QList<SpeakerLabelChoice> SpeakerLabelEditorController::labelChoices() const
{
    QList<SpeakerLabelChoice> choices;
    // Picking an existing label is offered for a single segment only, so renaming all of them
    // empties the list.
    if (m_renameAll || !m_review)
        return choices;
    for (const QString &label : m_review->speakerLabels())
        choices.append(SpeakerLabelChoice{label});
    return choices;
}

QString SpeakerLabelEditorController::libraryState() const
{
    if (!m_library)
        return u"absent"_s;
    return m_library->enabled ? u"enabled"_s : u"disabled"_s;
}

QList<SpeakerPersonChoice> SpeakerLabelEditorController::people() const
{
    QList<SpeakerPersonChoice> list;
    if (m_library) {
        for (const RememberedPerson &person : m_library->people)
            list.append(SpeakerPersonChoice{person.id, person.display_name});
    }
    return list;
}

QList<SpeakerPersonChoice> SpeakerLabelEditorController::personChoices() const
{
    // Without a loaded library people() is empty and the list still holds this one entry.
    return QList<SpeakerPersonChoice>{SpeakerPersonChoice{QString(), u"新人物"_s}} + people();
}

QVariant SpeakerLabelEditorController::selectedPersonID() const
{
    return m_selectedPersonID ? QVariant(*m_selectedPersonID) : QVariant();
}

void SpeakerLabelEditorController::setSelectedPersonID(const QVariant &id)
{
    // An invalid value, a null and an empty string all end up as no selection, so writing "" while
    // nobody is selected is no change and emits nothing.
    std::optional<QString> selected;
    // The picker's "新人物" is the empty id.
    if (id.isValid() && !id.isNull() && !id.toString().isEmpty())
        selected = id.toString();
    if (m_selectedPersonID == selected)
        return;
    // Stored before selectedPerson() is called, because that looks up this very member. An id the
    // loaded library does not hold stays selected but leaves the draft and the voice option as
    // they were.
    m_selectedPersonID = std::move(selected);
    // Choosing a remembered person means saving this voice under their name.
    if (const RememberedPerson *person = selectedPerson()) {
        // Assigned directly rather than through the setters, so that the selection, the draft and
        // the option reach the views with one stateChanged.
        m_draft = person->display_name;
        m_rememberVoice = true;
    }
    Q_EMIT stateChanged();
}

// Searches the library on each call, so the result follows every reload. The pointer refers to an
// element of m_library and is valid only until the library is replaced or reset. Null when no
// library is loaded, nobody is selected or the id is not found.
const RememberedPerson *SpeakerLabelEditorController::selectedPerson() const
{
    if (!m_library || !m_selectedPersonID)
        return nullptr;
    const auto found = std::find_if(m_library->people.cbegin(), m_library->people.cend(),
                                    [&](const RememberedPerson &person) { return person.id == *m_selectedPersonID; });
    return found == m_library->people.cend() ? nullptr : &*found;
}

bool SpeakerLabelEditorController::showsRenamePerson() const
{
    const RememberedPerson *person = selectedPerson();
    if (!person)
        return false;
    // Compared after trimming, so a draft that differs from the stored name only by what trimming
    // removes offers no rename.
    const QString name = SpeakerNamePolicy::trimmed(m_draft);
    return !name.isEmpty() && name != person->display_name;
}

QVariant SpeakerLabelEditorController::memoryError() const
{
    return m_memoryError ? QVariant(*m_memoryError) : QVariant();
}

QStringList SpeakerLabelEditorController::diagnosisLines() const
{
    return m_diagnosis ? SpeakerNamePolicy::diagnosisLines(*m_diagnosis) : QStringList();
}

void SpeakerLabelEditorController::setConfirmForget(bool confirm)
{
    if (m_confirmForget == confirm)
        return;
    m_confirmForget = confirm;
    Q_EMIT stateChanged();
}

void SpeakerLabelEditorController::open()
{
    m_draft = m_speaker;
    m_renameAll = false;
    m_saveFailed = false;
    m_rememberVoice = false;
    m_selectedPersonID.reset();
    m_memoryError.reset();
    m_diagnosis.reset();
    // libraryState() reads "absent" from here until the load started by present() succeeds, so
    // people from an earlier opening are not shown meanwhile.
    m_library.reset();
    m_confirmForget = false;
    present();
}

void SpeakerLabelEditorController::presentPrefilled()
{
    m_draft = m_speaker;
    present();
}

void SpeakerLabelEditorController::present()
{
    m_presented = true;
    // Announces the open editor together with whatever the caller has just reset; the load that
    // follows emits its own changes.
    Q_EMIT stateChanged();
    reloadLibrary();
}

void SpeakerLabelEditorController::close()
{
    // The confirmation has its own setter and can be on while the editor is closed, so both flags
    // must be off before the call can be skipped.
    if (!m_presented && !m_confirmForget)
        return;
    m_presented = false;
    m_confirmForget = false;
    Q_EMIT stateChanged();
}

void SpeakerLabelEditorController::save()
{
    runDetached(saveDraft());
}

void SpeakerLabelEditorController::reloadLibrary()
{
    runDetached(loadLibrary());
}

void SpeakerLabelEditorController::chooseLabel(const QString &label)
{
    // Only fills the draft; nothing reaches the review until save().
    setDraft(label);
}

void SpeakerLabelEditorController::showDiagnosis()
{
    runDetached(loadDiagnosis());
}

void SpeakerLabelEditorController::renameSelectedPerson()
{
    runDetached(renamePerson());
}

void SpeakerLabelEditorController::forgetSelectedPerson()
{
    // Withdraws the question before the deletion starts, whatever its outcome will be.
    setConfirmForget(false);
    runDetached(forgetPerson());
}

QCoro::Task<void> SpeakerLabelEditorController::saveDraft()
{
    // Tested here and not just by the view, since this task can also be awaited directly. Past
    // this point the review is set and the name is valid.
    if (!saveEnabled())
        co_return;
    // The coroutine holds only a raw this pointer, and the controller may be destroyed while it
    // waits. This pointer turns null then, and it lives in the coroutine's own frame, so it can
    // still be read after the wait.
    QPointer<SpeakerLabelEditorController> self(this);
    // The name, the option and the person are copied into the coroutine's frame, so later typing
    // or picking does not alter the save under way.
    const QString name = SpeakerNamePolicy::trimmed(m_draft);
    const bool remember = m_rememberVoice;
    const std::optional<QString> personID = m_selectedPersonID;
    bool saved = false;
    if (m_renameAll) {
        // One entry, from the current label to the new name: with speaker "A" and draft "B" the
        // map is {A: B}. The segment id goes along only when the voice is to be remembered.
        std::map<QString, QString> mapping{{m_speaker, name}};
        auto renaming = m_review->renameSpeakers(
            std::move(mapping), remember ? std::optional<qint64>(m_segmentID) : std::nullopt, personID);
        saved = co_await renaming;
    } else {
        const QList<Segment> &segments = m_review->segments();
        const auto segment = std::find_if(segments.cbegin(), segments.cend(),
                                          [&](const Segment &candidate) { return candidate.id == m_segmentID; });
        // A segment that left the transcript cannot be corrected; the review composes no text then.
        if (segment != segments.cend()) {
            auto correcting = m_review->correctSpeaker(*segment, name, remember, personID);
            saved = co_await correcting;
        }
    }
    if (!self)
        co_return;
    // Also set when the segment was not found, since saved then keeps its initial false. The
    // editor stays open after a failure with its draft intact, and saveFailureText() starts to
    // return a text.
    m_saveFailed = !saved;
    if (saved)
        m_presented = false;
    Q_EMIT stateChanged();
}

QCoro::Task<void> SpeakerLabelEditorController::loadLibrary()
{
    if (!m_review)
        co_return;
    QPointer<SpeakerLabelEditorController> self(this);
    // Set before the wait so that the views can show progress; success and failure both reach the
    // line that clears it, unless the controller is gone.
    m_loadingMemory = true;
    Q_EMIT stateChanged();
    try {
        auto loading = m_review->loadSpeakerMemoryLibrary();
        SpeakerMemoryLibrary library = co_await loading;
        if (!self)
            co_return;
        // Replaces the library whole. The selected id is kept; if the new library lacks it,
        // selectedPerson() returns null and the person actions disappear.
        m_library = std::move(library);
        m_memoryError.reset();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // A library from an earlier load stays in place, so a failed reload shows its error beside
        // the people already known.
        m_memoryError = describeError(error);
    }
    m_loadingMemory = false;
    Q_EMIT stateChanged();
}

QCoro::Task<void> SpeakerLabelEditorController::loadDiagnosis()
{
    if (!m_review)
        co_return;
    QPointer<SpeakerLabelEditorController> self(this);
    try {
        auto loading = m_review->loadSpeakerMemoryDiagnosis(m_segmentID);
        SpeakerMemoryDiagnosis diagnosis = co_await loading;
        if (!self)
            co_return;
        m_diagnosis = std::move(diagnosis);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // Shares the error member with the library, rename and forget operations, so the latest
        // failure replaces the text of an earlier one.
        m_memoryError = describeError(error);
    }
    Q_EMIT stateChanged();
}

QCoro::Task<void> SpeakerLabelEditorController::renamePerson()
{
    const RememberedPerson *person = selectedPerson();
    if (!m_review || !person)
        co_return;
    QPointer<SpeakerLabelEditorController> self(this);
    // Carries the outcome out of the try block, so that the reload runs after it and loadLibrary()
    // reports its own failure.
    bool renamed = false;
    try {
        auto renaming = m_review->renameRememberedPerson(person->id, SpeakerNamePolicy::trimmed(m_draft));
        co_await renaming;
        renamed = true;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        m_memoryError = describeError(error);
        Q_EMIT stateChanged();
    }
    if (!self || !renamed)
        co_return;
    // The library still holds the old name, so it is fetched again; a successful load also clears
    // an earlier memory error.
    auto loading = loadLibrary();
    co_await loading;
}

QCoro::Task<void> SpeakerLabelEditorController::forgetPerson()
{
    if (!m_review || !m_selectedPersonID)
        co_return;
    QPointer<SpeakerLabelEditorController> self(this);
    bool forgotten = false;
    try {
        auto forgetting = m_review->forgetRememberedPerson(*m_selectedPersonID);
        co_await forgetting;
        forgotten = true;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        m_memoryError = describeError(error);
        Q_EMIT stateChanged();
    }
    if (!self || !forgotten)
        co_return;
    // Cleared before the reload, so the picker falls back to "新人物" at once instead of pointing at
    // the forgotten person until the new library arrives. The draft is left as it is.
    m_selectedPersonID.reset();
    Q_EMIT stateChanged();
    auto loading = loadLibrary();
    co_await loading;
}

} // namespace tavik
