pragma ComponentBehavior: Bound
import QtQuick
import Tavik.App
import Tavik.Views

// The review stage of the main window: the view-model's values bound in, its actions handed back to
// the view-model's operations. A file of its own, which the stage's Loader makes by name: it cannot
// make a component declared inline in a bound file.
ReviewStage {
    phase: AppModel.phase
    sessionMode: AppModel.sessionMode
    notice: AppModel.notice
    reviewError: AppModel.reviewError
    reviewSummary: AppModel.reviewSummary
    summaryMetrics: AppModel.summaryMetrics
    reviewReady: AppModel.reviewReady
    finishGeneratesSummary: AppModel.finishGeneratesSummary
    finalizationTitle: AppModel.finalizationTitle
    finalizationSubtitle: AppModel.finalizationSubtitle
    reviewDurationMilliseconds: {
        // The summary's own duration wins over the transcript's, and the model notifies the
        // duration with its gates only: the summary's changes count too.
        void AppModel.reviewSummary
        return AppModel.reviewDurationMilliseconds
    }
    reviewSpeakerLabels: AppModel.reviewSpeakerLabels
    isExporting: AppModel.isExporting
    isStartingNewMeeting: AppModel.isStartingNewMeeting
    isEditingSpeaker: AppModel.isEditingSpeaker
    canRetryReview: AppModel.canRetryReview
    canExportMeetingRecord: AppModel.canExportMeetingRecord
    canEditSpeakers: AppModel.canEditSpeakers
    segments: AppModel.segments
    selectedPlaybackSegmentID: AppModel.selectedPlaybackSegmentID
    isPlaying: AppModel.meetingAudioPlayer.isPlaying
    playbackPositionMilliseconds: AppModel.meetingAudioPlayer.positionMilliseconds
    playbackDurationMilliseconds: AppModel.meetingAudioPlayer.durationMilliseconds
    playbackError: AppModel.playbackError
    onRetryReviewRequested: AppModel.retryReview()
    onExportRequested: AppModel.exportMeetingRecord()
    onNewMeetingRequested: AppModel.startNewMeeting()
    onRenameSpeakersRequested: mapping => AppModel.renameSpeakers(mapping)
    onPlaybackSegmentSelected: segmentID => AppModel.selectPlaybackSegment(segmentID)
    onTogglePlaybackRequested: AppModel.toggleMeetingPlayback()
    onSeekPlaybackRequested: milliseconds => AppModel.seekMeetingPlayback(milliseconds)
}
