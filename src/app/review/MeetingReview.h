#pragma once

#include "app/export/SaveFileDialog.h"
#include "app/meeting/MeetingBackendClient.h"
#include "app/recording/MeetingAudioPlayer.h"
#include "core/async/StoredTask.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/Segment.h"
#include "core/backend/SummaryMetrics.h"
#include "core/session/MeetingExperienceMode.h"
#include "core/session/MeetingState.h"
#include "core/session/UserNotice.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tavik {

class Clock;
class LiveCaption;
class LiveSessionControls;
class MeetingCaptureStops;
class MeetingTransport;
class NoticeBoard;
class SegmentListModel;

// What a review asks of the meeting it reviews and how it shows its outcome: the model's own state
// and decisions; the view-model implements it. Everything runs on the main thread.
class MeetingReviewHost {
public:
    virtual ~MeetingReviewHost() = default;

    // A failed operation with its context: the model logs it and puts it on the banner.
    virtual void reportReviewFailure(const std::exception &error, const QString &context) = 0;

    // --- what the finish and the way back to the start screen use ---
    // The finish and its outcome move the meeting to finishing, then review.
    virtual void enterReviewPhase(MeetingPhase phase) = 0;
    // Tripped by the application's shutdown: a finalization ends at its next check.
    virtual CancelToken reviewShutdownToken() const = 0;
    // Why the live meeting was finished early, if it was.
    virtual std::optional<QString> reviewForcedFinishMessage() const = 0;
    // The live meeting's notices go away as the finish begins.
    virtual void clearMeetingNotices() = 0;
    // The captures have stopped: the meeting's recording is released.
    virtual void releaseRecording() = 0;
    // The meeting emptied and the start screen shown with `notice`, the captures' and the
    // application's notices gone.
    virtual void leaveMeeting(std::optional<UserNotice> notice) = 0;
    // The start screen's background work: health, prewarm, the applications, both level previews.
    virtual QCoro::Task<void> restartSetupWork() = 0;
};

// The parts the review reads and tells, each outliving it.
struct MeetingReviewParts {
    // The experience the meeting runs in: only a meeting keeps a recording.
    const LiveSessionControls &controls;
    // The live window's caption, whose speaker a rename reaches.
    LiveCaption &caption;
    // The banner, where the review's outcomes show.
    NoticeBoard &notices;
    // The meeting's path to the backend: its queue, its drain and its channels.
    MeetingTransport &transport;
    // Where the validated client is kept (the health monitor); the review keeps the client while it
    // awaits.
    const ValidatedClientSource &clients;
    // The meeting's transcript, which the review's loads and renames replace as a whole.
    SegmentListModel &segments;
    // The stop of both captures as the finish and the ways out of a meeting need it.
    MeetingCaptureStops &captureStops;
};

// What a launch that shows a review of its own (a demo's) refuses of it; the default refuses
// nothing.
struct ReviewRefusals {
    // The log lines of a refused retry and of a refused way to a new meeting; none where they run.
    std::optional<QString> retry;
    std::optional<QString> newMeeting;
    // Renames stay on the launch's own transcript, which shows them: no notice claims more (a
    // summary replaced, live captions to come).
    bool keepsSpeakerRenamesLocal = false;

    bool operator==(const ReviewRefusals &) const = default;
};

// A meeting's review from the finish on: the drain of its audio, its finalization and the progress
// shown meanwhile, the review's load and retry, the way to a new meeting; the discard of a live
// meeting; and, also while live, the speakers and their voice memory, the export and the playback
// of the recording.
class MeetingReview final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the application model")

    // The summary and the metrics in their wire form (snake_case keys); null when absent.
    Q_PROPERTY(QVariant summary READ summaryVariant NOTIFY summaryChanged)
    Q_PROPERTY(QVariant summaryMetrics READ summaryMetricsVariant NOTIFY summaryMetricsChanged)
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)
    // "context：description", or null.
    Q_PROPERTY(QVariant error READ errorVariant NOTIFY errorChanged)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    Q_PROPERTY(bool isStartingNewMeeting READ isStartingNewMeeting NOTIFY isStartingNewMeetingChanged)
    Q_PROPERTY(bool isDiscarding READ isDiscarding NOTIFY isDiscardingChanged)
    Q_PROPERTY(bool isEditingSpeaker READ isEditingSpeaker NOTIFY isEditingSpeakerChanged)
    Q_PROPERTY(QVariant speakerEditError READ speakerEditErrorVariant NOTIFY speakerEditErrorChanged)
    Q_PROPERTY(QVariant selectedPlaybackSegmentID READ selectedPlaybackSegmentIDVariant NOTIFY
                   selectedPlaybackSegmentIDChanged)
    Q_PROPERTY(QVariant playbackError READ playbackErrorVariant NOTIFY playbackErrorChanged)
    Q_PROPERTY(bool finishGeneratesSummary READ finishGeneratesSummary NOTIFY finishGeneratesSummaryChanged)
    Q_PROPERTY(QString finalizationStage READ finalizationStage NOTIFY finalizationStageChanged)
    Q_PROPERTY(QString finalizationTitle READ finalizationTitle NOTIFY finalizationTextChanged)
    Q_PROPERTY(QString finalizationSubtitle READ finalizationSubtitle NOTIFY finalizationTextChanged)
    Q_PROPERTY(tavik::MeetingAudioPlayer *player READ playerObject CONSTANT)
    // The gates and what follows the transcript, which is replaced only as a whole.
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY gatesChanged)
    Q_PROPERTY(bool canExport READ canExport NOTIFY gatesChanged)
    Q_PROPERTY(bool canEditSpeakers READ canEditSpeakers NOTIFY gatesChanged)
    Q_PROPERTY(QStringList speakerLabels READ speakerLabels NOTIFY gatesChanged)
    // Milliseconds, or null; views that show it also read the summary, whose duration it prefers.
    Q_PROPERTY(QVariant durationMilliseconds READ durationMillisecondsVariant NOTIFY gatesChanged)

public:
    MeetingReview(MeetingReviewHost &host, const MeetingState &meetingState, MeetingReviewParts parts, Clock &clock,
                  std::unique_ptr<SaveFileDialog> saveDialog, std::unique_ptr<MeetingAudioPlayer> player,
                  QObject *parent = nullptr);
    ~MeetingReview() override;

    static constexpr std::chrono::milliseconds finalizationProgressPollDelay{500};

    const std::optional<MeetingSummary> &summary() const { return m_summary; }
    bool isReady() const { return m_isReady; }
    const std::optional<QString> &error() const { return m_error; }
    bool isExporting() const { return m_isExporting; }
    bool isStartingNewMeeting() const { return m_isStartingNewMeeting; }
    bool isDiscarding() const { return m_isDiscarding; }
    bool isEditingSpeaker() const { return m_isEditingSpeaker; }
    const std::optional<QString> &speakerEditError() const { return m_speakerEditError; }
    const std::optional<qint64> &selectedPlaybackSegmentID() const { return m_selectedPlaybackSegmentID; }
    const std::optional<QString> &playbackError() const { return m_playbackError; }
    MeetingAudioPlayer &player() const { return *m_player; }
    bool finishGeneratesSummary() const { return m_finishGeneratesSummary; }
    const std::optional<SummaryMetrics> &summaryMetrics() const { return m_summaryMetrics; }
    const QString &finalizationStage() const { return m_finalizationStage; }
    // What the review screen shows of the finalization's progress.
    QString finalizationTitle() const;
    QString finalizationSubtitle() const;

    // A meeting starts: the last meeting's playback stops and its review (selection, errors,
    // summary, readiness) goes.
    void clearForStart();
    // A forced finish begins without an earlier attempt's error.
    void clearError() { storeError(std::nullopt); }
    // A review loaded elsewhere (the demo's stages): its summary and metrics shown, and ready.
    void showOutcome(std::optional<MeetingSummary> summary, std::optional<SummaryMetrics> metrics);
    // A review that could not be completed, with the text its screen shows.
    void showFailure(const QString &error) { storeError(error); }
    // From now on the review refuses what `refusals` names: a launch that shows a review of its
    // own (a demo's) keeps it on its screen.
    void adoptRefusals(ReviewRefusals refusals) { m_refusals = std::move(refusals); }

    // --- the views' operations: each runs its task below detached, which publishes its outcome ---
    // The live window's end buttons.
    Q_INVOKABLE void finishSession(bool generateSummary);
    Q_INVOKABLE void discardSession();
    Q_INVOKABLE void retryReview();
    Q_INVOKABLE void startNewMeeting();
    // The batch editor's renames (old → new), without voice memory.
    Q_INVOKABLE void renameSpeakers(const QVariantMap &mapping);
    // The export menu's item.
    Q_INVOKABLE void exportMeetingRecord();
    // A transcript row's tap: the segment of that id; an unknown id is ignored.
    Q_INVOKABLE void selectPlaybackSegment(qint64 segmentID);

    // --- finish, finalization, retry and the way out ---
    // Ends the live meeting keeping its record, with or without a summary; completes once the
    // review is loaded or has failed.
    QCoro::Task<void> finish(bool generateSummary);
    // Finishes the current meeting on the backend and loads its review, as the one stored
    // finalization; never throws: every failure ends in the review with its error set. The caller
    // has set the phase finishing.
    QCoro::Task<void> finalize(bool generateSummary);
    bool isFinalizing() const { return m_finalization.isRunning(); }
    // The progress poll ends and its stage is cleared.
    void endFinalizationProgress();
    // After a failed review: finalizes again, reconnecting first when audio still waits.
    bool canRetry() const;
    QCoro::Task<void> retry();
    // Leaves the review for a fresh start screen; a retry still reconnecting ends first.
    QCoro::Task<void> leaveForNewMeeting();
    // Ends the live meeting without a record: deleted on the backend and locally, then the start
    // screen. Never throws; the outcome shows in the phase and the notices.
    QCoro::Task<void> discard();
    // The review's share of a meeting left: playback stopped, summary, state and errors emptied.
    void clear();
    // The finalization's state of a meeting about to start or just left.
    void resetForNewMeeting();

    // Export, speaker edits and leaving the review never overlap.
    bool isBusy() const { return m_isStartingNewMeeting || m_isExporting || m_isEditingSpeaker; }
    bool canExport() const;
    bool canEditSpeakers() const;

    // The meeting's transcript.
    const QList<Segment> &segments() const;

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
    // The scrubber: clamps into the recording and selects the segment playing there.
    Q_INVOKABLE void seekMeetingPlayback(qint64 positionMilliseconds);
    Q_INVOKABLE void toggleMeetingPlayback();

Q_SIGNALS:
    void summaryChanged();
    void readyChanged();
    void errorChanged();
    void isExportingChanged();
    void isStartingNewMeetingChanged();
    void isDiscardingChanged();
    void isEditingSpeakerChanged();
    void speakerEditErrorChanged();
    void selectedPlaybackSegmentIDChanged();
    void playbackErrorChanged();
    void finishGeneratesSummaryChanged();
    void summaryMetricsChanged();
    void finalizationStageChanged();
    // The finalization's title or subtitle may read otherwise: its stage or the summary choice.
    void finalizationTextChanged();
    // An input of the review's gates was assigned.
    void gatesChanged();

private:
    // The published forms (null for an absent value).
    QVariant summaryVariant() const;
    QVariant summaryMetricsVariant() const;
    QVariant errorVariant() const;
    QVariant speakerEditErrorVariant() const;
    QVariant selectedPlaybackSegmentIDVariant() const;
    QVariant playbackErrorVariant() const;
    QVariant durationMillisecondsVariant() const;
    MeetingAudioPlayer *playerObject() const { return m_player.get(); }

    // The validated client, kept by the caller while it awaits; throws when there is none.
    std::shared_ptr<MeetingBackendClient> requireClient() const;
    // A loaded or edited transcript, with the live caption that follows from it.
    void replaceSegments(QList<Segment> segments);

    // Each store notifies, also of an equal value; those that feed a gate notify gatesChanged too.
    void storeSummary(std::optional<MeetingSummary> summary);
    void storeReady(bool ready);
    void storeError(std::optional<QString> error);
    void storeExporting(bool exporting);
    void storeStartingNewMeeting(bool starting);
    void storeDiscarding(bool discarding);
    void storeEditingSpeaker(bool editing);
    void storeSpeakerEditError(std::optional<QString> error);
    void storeSelectedPlaybackSegmentID(std::optional<qint64> id);
    void storePlaybackError(std::optional<QString> error);
    void storeFinishGeneratesSummary(bool generates);
    void storeSummaryMetrics(std::optional<SummaryMetrics> metrics);
    void storeFinalizationStage(QString stage);

    QCoro::Task<void> runFinalization(bool generateSummary);
    QCoro::Task<void> runRetry(CancelToken token);
    QCoro::Task<void> restoreSetupAfterDiscard(QString meetingID, std::optional<QString> captureStopError);
    void fail(const QString &meetingID, const QString &description);
    void startFinalizationProgressPolling(const QString &meetingID);
    QCoro::Task<bool> rememberEditedVoice(qint64 segmentID, QString name, std::optional<QString> personID);
    // A rename or a correction starts: the flag up, the last error and the last one's confirmation gone.
    void beginSpeakerEdit();
    void failSpeakerEdit(const QString &message);
    // An edit whose meeting was left while it waited: lowers the flag, shows nothing; false.
    static bool endAbandonedEdit(const QPointer<MeetingReview> &self);
    void showError(const QString &message);
    // A forget or rename of a remembered person: gated, under isEditingSpeaker, errors unchanged.
    QCoro::Task<void> editVoiceLibrary(std::function<QCoro::Task<void>(MeetingBackendClient &)> request);
    QCoro::Task<QString> buildLocalMarkdownFallback(QString meetingID, std::optional<QString> reason);
    void seekPlayback(qint64 positionMilliseconds, std::optional<qint64> selectedSegmentID);

    MeetingReviewHost &m_host;
    const MeetingState &m_meetingState;
    MeetingReviewParts m_parts;
    Clock &m_clock;
    std::unique_ptr<SaveFileDialog> m_saveDialog;
    std::unique_ptr<MeetingAudioPlayer> m_player;
    ReviewRefusals m_refusals;
    std::optional<MeetingSummary> m_summary;
    bool m_isReady = false;
    std::optional<QString> m_error;
    bool m_isExporting = false;
    bool m_isStartingNewMeeting = false;
    bool m_isDiscarding = false;
    bool m_isEditingSpeaker = false;
    std::optional<QString> m_speakerEditError;
    std::optional<qint64> m_selectedPlaybackSegmentID;
    std::optional<QString> m_playbackError;
    bool m_finishGeneratesSummary = true;
    std::optional<SummaryMetrics> m_summaryMetrics;
    QString m_finalizationStage;
    // One finalization at a time; a speaker correction answered meanwhile waits for it.
    StoredTask m_finalization;
    StoredTask m_finalizationProgress;
    // A retry reconnecting for the audio still waiting; a new meeting cancels it and waits.
    StoredTask m_retry;
};

} // namespace tavik
