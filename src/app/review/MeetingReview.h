#pragma once

#include "app/export/SaveFileDialog.h"
#include "app/meeting/MeetingBackendClient.h"
#include "app/recording/MeetingAudioPlayer.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/Segment.h"
#include "core/session/MeetingExperienceMode.h"
#include "core/session/MeetingPhase.h"
#include "core/session/UserNotice.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavik {

// What a review reads of the meeting it reviews and how it shows its outcome; the view-model
// implements it. Everything runs on the main thread.
class MeetingReviewHost {
public:
    virtual ~MeetingReviewHost() = default;

    virtual MeetingPhase reviewPhase() const = 0;
    virtual QString reviewMeetingID() const = 0;
    virtual MeetingExperienceMode reviewSessionMode() const = 0;
    // The validated client, kept by the caller while it awaits; throws when there is none.
    virtual std::shared_ptr<MeetingBackendClient> reviewClient() const = 0;
    virtual const QList<Segment> &reviewSegments() const = 0;
    // A new transcript, with the live caption that follows from it.
    virtual void storeReviewSegments(QList<Segment> segments) = 0;
    virtual const QString &reviewLiveSpeaker() const = 0;
    virtual void storeReviewLiveSpeaker(QString speaker) = 0;
    // A discard of the meeting is running: nothing may edit it.
    virtual bool isDiscardingReviewedMeeting() const = 0;
    // The banner: an outcome, a persistent error, a failed operation with its context.
    virtual void showReviewNotice(std::optional<UserNotice> notice) = 0;
    virtual void reportReviewFailure(const std::exception &error, const QString &context) = 0;
    // Finishes the reviewed meeting again, from the review, after its transcript changed.
    virtual QCoro::Task<void> finalizeReviewAgain() = 0;
    // The demo mode edits locally and reaches no backend.
    virtual bool isReviewDemo() const = 0;
};

// A meeting's review once it is live or finished: its summary and state, the speakers and their
// voice memory, the export and the playback of the recording. The finish and the finalization
// that load it are the view-model's; they write the review's state through the stores below.
class MeetingReview final : public QObject {
    Q_OBJECT

public:
    MeetingReview(MeetingReviewHost &host, std::unique_ptr<SaveFileDialog> saveDialog,
                  std::unique_ptr<MeetingAudioPlayer> player, QObject *parent = nullptr);
    ~MeetingReview() override;

    const std::optional<MeetingSummary> &summary() const { return m_summary; }
    bool isReady() const { return m_isReady; }
    const std::optional<QString> &error() const { return m_error; }
    bool isExporting() const { return m_isExporting; }
    bool isStartingNewMeeting() const { return m_isStartingNewMeeting; }
    bool isEditingSpeaker() const { return m_isEditingSpeaker; }
    const std::optional<QString> &speakerEditError() const { return m_speakerEditError; }
    const std::optional<qint64> &selectedPlaybackSegmentID() const { return m_selectedPlaybackSegmentID; }
    const std::optional<QString> &playbackError() const { return m_playbackError; }
    MeetingAudioPlayer &player() const { return *m_player; }

    // Each store notifies, also of an equal value; those that feed a gate notify gatesChanged too.
    void storeSummary(std::optional<MeetingSummary> summary);
    void storeReady(bool ready);
    void storeError(std::optional<QString> error);
    void storeExporting(bool exporting);
    void storeStartingNewMeeting(bool starting);
    void storeEditingSpeaker(bool editing);
    void storeSpeakerEditError(std::optional<QString> error);
    void storeSelectedPlaybackSegmentID(std::optional<qint64> id);
    void storePlaybackError(std::optional<QString> error);

    // Export, speaker edits and leaving the review never overlap.
    bool isBusy() const { return m_isStartingNewMeeting || m_isExporting || m_isEditingSpeaker; }
    bool canExport() const;
    bool canEditSpeakers() const;

    // --- speakers and voice memory ---
    // The labels of the transcript without the empty one and "我", each once, in code-point order
    // of their composed forms.
    QStringList speakerLabels() const;
    // Renames labels everywhere in the meeting (old → new); with `rememberingSegmentID`, also
    // remembers that segment's voice under the first new name. True when every step succeeded.
    QCoro::Task<bool> renameSpeakers(std::map<QString, QString> mapping, std::optional<qint64> rememberingSegmentID,
                                     std::optional<QString> personID);
    // Reassigns one segment; in the review the meeting is finalized again with the correction.
    QCoro::Task<bool> correctSpeaker(Segment segment, QString speaker, bool rememberVoice,
                                     std::optional<QString> personID);
    // The voice library, and its edits; failures reach the caller unchanged.
    QCoro::Task<SpeakerMemoryLibrary> loadSpeakerMemoryLibrary();
    QCoro::Task<void> forgetRememberedPerson(QString personID);
    QCoro::Task<void> renameRememberedPerson(QString personID, QString name);
    QCoro::Task<SpeakerMemoryDiagnosis> loadSpeakerMemoryDiagnosis(qint64 segmentID);

    // --- export and playback ---
    // Writes the meeting's Markdown where the user chooses, and its MP3 beside it.
    QCoro::Task<void> exportMarkdown();
    // The summary's duration, else the latest segment end.
    std::optional<qint64> durationMilliseconds() const;
    void selectPlaybackSegment(const Segment &segment);
    // The scrubber: clamps into the recording and selects the segment playing there.
    void seekPlayback(qint64 positionMilliseconds);
    void togglePlayback();

Q_SIGNALS:
    void summaryChanged();
    void readyChanged();
    void errorChanged();
    void isExportingChanged();
    void isStartingNewMeetingChanged();
    void isEditingSpeakerChanged();
    void speakerEditErrorChanged();
    void selectedPlaybackSegmentIDChanged();
    void playbackErrorChanged();
    // An input of the review's gates was assigned.
    void gatesChanged();

private:
    QCoro::Task<bool> rememberEditedVoice(qint64 segmentID, QString name, std::optional<QString> personID);
    void failSpeakerEdit(const QString &message);
    void showError(const QString &message);
    // A forget or rename of a remembered person: gated, under isEditingSpeaker, errors unchanged.
    QCoro::Task<void> editVoiceLibrary(std::function<QCoro::Task<void>(MeetingBackendClient &)> request);
    QCoro::Task<QString> buildLocalMarkdownFallback(QString meetingID, std::optional<QString> reason);
    void seekPlayback(qint64 positionMilliseconds, std::optional<qint64> selectedSegmentID);

    MeetingReviewHost &m_host;
    std::unique_ptr<SaveFileDialog> m_saveDialog;
    std::unique_ptr<MeetingAudioPlayer> m_player;
    std::optional<MeetingSummary> m_summary;
    bool m_isReady = false;
    std::optional<QString> m_error;
    bool m_isExporting = false;
    bool m_isStartingNewMeeting = false;
    bool m_isEditingSpeaker = false;
    std::optional<QString> m_speakerEditError;
    std::optional<qint64> m_selectedPlaybackSegmentID;
    std::optional<QString> m_playbackError;
};

} // namespace tavik
