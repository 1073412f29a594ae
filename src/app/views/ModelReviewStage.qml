pragma ComponentBehavior: Bound
import QtQuick
import Tavik.App
import Tavik.Views

// The review stage of the main window: the view-model's and the review's values bound in, its
// actions handed to the review's operations. A file of its own, which the stage's Loader makes by
// name: it cannot make a component declared inline in a bound file.
ReviewStage {
    id: stage

    readonly property MeetingReview review: AppModel.review

    phase: AppModel.phase
    sessionMode: AppModel.liveControls.sessionMode
    notice: AppModel.notice
    reviewError: stage.review.error
    reviewSummary: stage.review.summary
    summaryMetrics: stage.review.summaryMetrics
    reviewReady: stage.review.ready
    finishGeneratesSummary: stage.review.finishGeneratesSummary
    finalizationTitle: stage.review.finalizationTitle
    finalizationSubtitle: stage.review.finalizationSubtitle
    reviewDurationMilliseconds: {
        // The summary's own duration wins over the transcript's, and the review notifies the
        // duration with its gates only: the summary's changes count too.
        void stage.review.summary
        return stage.review.durationMilliseconds
    }
    reviewSpeakerLabels: stage.review.speakerLabels
    isExporting: stage.review.isExporting
    isStartingNewMeeting: stage.review.isStartingNewMeeting
    isEditingSpeaker: stage.review.isEditingSpeaker
    canRetryReview: stage.review.canRetry
    canExportMeetingRecord: stage.review.canExport
    canEditSpeakers: stage.review.canEditSpeakers
    segments: AppModel.segments
    selectedPlaybackSegmentID: stage.review.selectedPlaybackSegmentID
    isPlaying: stage.review.player.isPlaying
    playbackPositionMilliseconds: stage.review.player.positionMilliseconds
    playbackDurationMilliseconds: stage.review.player.durationMilliseconds
    playbackError: stage.review.playbackError
    onRetryReviewRequested: stage.review.retryReview()
    onExportRequested: stage.review.exportMeetingRecord()
    onNewMeetingRequested: stage.review.startNewMeeting()
    onRenameSpeakersRequested: mapping => stage.review.renameSpeakers(mapping)
    onPlaybackSegmentSelected: segmentID => stage.review.selectPlaybackSegment(segmentID)
    onTogglePlaybackRequested: stage.review.toggleMeetingPlayback()
    onSeekPlaybackRequested: milliseconds => stage.review.seekMeetingPlayback(milliseconds)
}
