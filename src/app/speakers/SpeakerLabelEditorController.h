#pragma once

#include "app/review/MeetingReview.h"
#include "app/speakers/SpeakerEditorChoices.h"
#include "core/backend/RememberedPerson.h"
#include "core/backend/SpeakerMemoryDiagnosis.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <optional>

Q_MOC_INCLUDE("app/review/MeetingReview.h")

namespace tavik {

class MeetingReview;

// What the speaker chip's editor holds while it is open: the typed name and its scope, the voice
// memory's library and diagnosis, and the outcome of the last save. Every change goes through the
// review; each action runs as a task of its own, neither stored nor cancelled. Main thread only.
class SpeakerLabelEditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavik::MeetingReview *review READ review WRITE setReview NOTIFY reviewChanged)
    // The segment whose speaker the chip shows.
    Q_PROPERTY(QVariant segmentID READ segmentIDVariant WRITE setSegmentID NOTIFY segmentChanged)
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY segmentChanged)
    Q_PROPERTY(QString speaker READ speaker WRITE setSpeaker NOTIFY segmentChanged)
    Q_PROPERTY(QString chipText READ chipText NOTIFY segmentChanged)
    // The chip's help text and accessible name.
    Q_PROPERTY(QString helpText READ helpText NOTIFY segmentChanged)
    Q_PROPERTY(bool showsMemoryControls READ showsMemoryControls NOTIFY segmentChanged)

    Q_PROPERTY(bool chipEnabled READ chipEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool presented READ presented NOTIFY stateChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY stateChanged)
    Q_PROPERTY(bool renameAll READ renameAll WRITE setRenameAll NOTIFY stateChanged)
    Q_PROPERTY(bool rememberVoice READ rememberVoice WRITE setRememberVoice NOTIFY stateChanged)
    Q_PROPERTY(bool validName READ validName NOTIFY stateChanged)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY stateChanged)
    // Empty unless the last save failed.
    Q_PROPERTY(QString saveFailureText READ saveFailureText NOTIFY stateChanged)
    // The meeting's labels offered for this one segment; empty when the menu is hidden.
    Q_PROPERTY(QList<tavik::SpeakerLabelChoice> labelChoices READ labelChoices NOTIFY stateChanged)

    Q_PROPERTY(bool loadingMemory READ loadingMemory NOTIFY stateChanged)
    // "absent" (not loaded), "disabled" or "enabled".
    Q_PROPERTY(QString libraryState READ libraryState NOTIFY stateChanged)
    // The library's people in its order.
    Q_PROPERTY(QList<tavik::SpeakerPersonChoice> people READ people NOTIFY stateChanged)
    // The person picker's entries: "新人物" (id "") first, then the people.
    Q_PROPERTY(QList<tavik::SpeakerPersonChoice> personChoices READ personChoices NOTIFY stateChanged)
    // A remembered person's id, or null (also written as "") for a new person.
    Q_PROPERTY(QVariant selectedPersonID READ selectedPersonID WRITE setSelectedPersonID NOTIFY stateChanged)
    Q_PROPERTY(bool showsPersonActions READ showsPersonActions NOTIFY stateChanged)
    Q_PROPERTY(bool showsRenamePerson READ showsRenamePerson NOTIFY stateChanged)
    // The last failed voice-memory operation's text, or null.
    Q_PROPERTY(QVariant memoryError READ memoryError NOTIFY stateChanged)
    // Empty until a diagnosis has been loaded.
    Q_PROPERTY(QStringList diagnosisLines READ diagnosisLines NOTIFY stateChanged)
    Q_PROPERTY(bool confirmForget READ confirmForget WRITE setConfirmForget NOTIFY stateChanged)

public:
    explicit SpeakerLabelEditorController(QObject *parent = nullptr);
    ~SpeakerLabelEditorController() override;

    MeetingReview *review() const { return m_review; }
    void setReview(MeetingReview *review);
    qint64 segmentID() const { return m_segmentID; }
    QVariant segmentIDVariant() const { return m_segmentID; }
    void setSegmentID(const QVariant &id);
    const QString &source() const { return m_source; }
    void setSource(const QString &source);
    const QString &speaker() const { return m_speaker; }
    void setSpeaker(const QString &speaker);
    QString chipText() const;
    QString helpText() const;
    bool showsMemoryControls() const;

    bool chipEnabled() const;
    bool presented() const { return m_presented; }
    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);
    bool renameAll() const { return m_renameAll; }
    void setRenameAll(bool all);
    bool rememberVoice() const { return m_rememberVoice; }
    void setRememberVoice(bool remember);
    bool validName() const;
    bool saveEnabled() const;
    bool isEditing() const;
    QString saveFailureText() const;
    QList<SpeakerLabelChoice> labelChoices() const;

    bool loadingMemory() const { return m_loadingMemory; }
    QString libraryState() const;
    QList<SpeakerPersonChoice> people() const;
    QList<SpeakerPersonChoice> personChoices() const;
    QVariant selectedPersonID() const;
    void setSelectedPersonID(const QVariant &id);
    bool showsPersonActions() const { return selectedPerson() != nullptr; }
    bool showsRenamePerson() const;
    QVariant memoryError() const;
    QStringList diagnosisLines() const;
    bool confirmForget() const { return m_confirmForget; }
    void setConfirmForget(bool confirm);

    // The chip's click: starts from a clean state with the current speaker, opens, loads the library.
    Q_INVOKABLE void open();
    // Opens with the current speaker in the field and nothing else reset (a demo stage shows it open).
    Q_INVOKABLE void presentPrefilled();
    Q_INVOKABLE void close();
    // Refused unless the name is valid and the review accepts speaker edits; closes on success.
    Q_INVOKABLE void save();
    Q_INVOKABLE void reloadLibrary();
    Q_INVOKABLE void chooseLabel(const QString &label);
    Q_INVOKABLE void showDiagnosis();
    Q_INVOKABLE void renameSelectedPerson();
    // The confirmed deletion of the selected person's voice samples.
    Q_INVOKABLE void forgetSelectedPerson();

    // The running actions, for callers that wait for them (tests).
    QCoro::Task<void> saveDraft();
    QCoro::Task<void> loadLibrary();
    QCoro::Task<void> loadDiagnosis();
    QCoro::Task<void> renamePerson();
    QCoro::Task<void> forgetPerson();

Q_SIGNALS:
    void reviewChanged();
    void segmentChanged();
    void stateChanged();

private:
    const RememberedPerson *selectedPerson() const;
    void present();

    QPointer<MeetingReview> m_review;
    qint64 m_segmentID = 0;
    QString m_source;
    QString m_speaker;

    bool m_presented = false;
    QString m_draft;
    bool m_renameAll = false;
    bool m_saveFailed = false;
    bool m_rememberVoice = false;
    std::optional<SpeakerMemoryLibrary> m_library;
    std::optional<QString> m_selectedPersonID;
    std::optional<QString> m_memoryError;
    std::optional<SpeakerMemoryDiagnosis> m_diagnosis;
    bool m_loadingMemory = false;
    bool m_confirmForget = false;
};

} // namespace tavik
