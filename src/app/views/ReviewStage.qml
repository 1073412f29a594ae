pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The main window while a meeting is being finished and after it: the header with its actions,
// the notices, the metadata row, the tabs and the playback bar, over the speaker editor and the
// transcript or the summary. It owns only the chosen tab: it shows the values it is given, and
// reports every action for its owner to carry out.
Item {
    id: stage
    objectName: "reviewStage"

    // What the screen shows, each value as the view-model publishes it.
    required property string phase
    required property string sessionMode
    required property var notice
    required property var reviewError
    required property var reviewSummary
    required property var summaryMetrics
    required property bool reviewReady
    required property bool finishGeneratesSummary
    required property string finalizationTitle
    required property string finalizationSubtitle
    required property var reviewDurationMilliseconds
    required property var reviewSpeakerLabels
    required property bool isExporting
    required property bool isStartingNewMeeting
    required property bool isEditingSpeaker
    required property bool canRetryReview
    required property bool canExportMeetingRecord
    required property bool canEditSpeakers
    // The transcript (null before there is one), and the row chosen for playback.
    required property SegmentListModel segments
    required property var selectedPlaybackSegmentID
    // The recording's player and the model's playback error.
    required property bool isPlaying
    required property real playbackPositionMilliseconds
    required property real playbackDurationMilliseconds
    required property var playbackError

    // The user's actions; the screen waits for none of them.
    signal retryReviewRequested()
    signal exportRequested()
    signal newMeetingRequested()
    // The batch speaker editor's save: old name → new name.
    signal renameSpeakersRequested(var mapping)
    signal playbackSegmentSelected(var segmentID)
    signal togglePlaybackRequested()
    signal seekPlaybackRequested(real milliseconds)

    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(stage.dark)

    readonly property bool isFinishing: stage.phase === "finishing"
    readonly property bool isReview: stage.phase === "review"
    // An absent error or summary is null, however it was handed in.
    readonly property var shownError: stage.orNull(stage.reviewError)
    readonly property var shownSummary: stage.orNull(stage.reviewSummary)
    readonly property bool hasGeneratedSummary: ReviewRules.hasGeneratedSummary(stage.finishGeneratesSummary,
                                                                                  stage.shownSummary)
    readonly property var headerTexts: ReviewRules.headerTexts(stage.phase, stage.finishGeneratesSummary,
                                                               stage.shownSummary, stage.finalizationTitle,
                                                               stage.finalizationSubtitle)
    // The chosen tab (a label); set when the screen is first shown and by the switching rules.
    property string selectedTab: ""
    readonly property var availableTabs: ReviewRules.availableTabs(stage.phase, stage.finishGeneratesSummary,
                                                                   stage.shownError, stage.shownSummary)
    readonly property string effectiveTab: ReviewRules.effectiveTab(stage.selectedTab, stage.phase,
                                                                    stage.finishGeneratesSummary, stage.shownError,
                                                                    stage.shownSummary)
    readonly property bool showsTranscript: stage.effectiveTab === "逐字稿"
    readonly property var shownNotice: stage.shownError !== null ? NoticeRules.error(stage.shownError)
                                                                 : stage.orNull(stage.notice)
    readonly property var summaryWarning: stage.shownSummary !== null && (stage.shownSummary.review_warning ?? null) !== null
                                          ? NoticeRules.warning(stage.shownSummary.review_warning) : null
    readonly property var durationMilliseconds: stage.orNull(stage.reviewDurationMilliseconds)
    readonly property var speakerLabels: stage.orNull(stage.reviewSpeakerLabels) ?? []
    readonly property bool canStartNewMeeting: !stage.isStartingNewMeeting && !stage.isExporting
                                               && !stage.isEditingSpeaker
    // The transcript is a list model: what is derived from its rows is read again on each change.
    property int transcriptRevision: 0
    readonly property var speakerBlocks: stage.transcriptRevision >= 0
                                         ? ReviewRules.speakerBlocks(stage.segments) : []
    readonly property real contentWidth: Math.max(0, Math.min(Theme.reviewContentWidth, stage.width - 94))

    // Untyped on purpose: the compiled form of `??` loses a handed-in object or list (Qt 6.4).
    function orNull(value) {
        return value ?? null
    }
    function startNewMeeting() {
        if (!stage.isFinishing && stage.canStartNewMeeting)
            stage.newMeetingRequested()
    }
    // Brings the row chosen for playback into view (a seek may choose one far off), scrolling as
    // little as it can.
    function revealSelectedRow() {
        const bounds = transcript.rowBounds(transcript.selectedSegmentID)
        if (!stage.showsTranscript || bounds === null)
            return
        const top = content.y + bounds.y
        const bottom = top + bounds.height
        const lowest = Math.max(0, scroller.contentHeight - scroller.height)
        if (top < scroller.contentY)
            scroller.contentY = Math.min(top, lowest)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(bottom - scroller.height, lowest)
    }
    // Each tab is read from its top, not from where the other one was left. Written only when it
    // moved: a write while the screen is still being built left the speaker card half laid out.
    onEffectiveTabChanged: {
        if (scroller.contentY !== 0)
            scroller.contentY = 0
    }
    function adoptTab(tab: string) {
        if (tab.length > 0)
            stage.selectedTab = tab
    }

    // The values the switching rules last saw: the model notifies also when a value is set again.
    property string seenPhase: ""
    property var seenReviewError: null

    Component.onCompleted: {
        stage.seenPhase = stage.phase
        stage.seenReviewError = stage.shownError
        stage.selectedTab = ReviewRules.initialTab(stage.phase, stage.shownError)
    }
    onPhaseChanged: {
        if (stage.phase === stage.seenPhase)
            return
        stage.seenPhase = stage.phase
        stage.adoptTab(ReviewRules.tabAfterPhaseChange(stage.phase, stage.reviewReady, stage.shownError))
    }
    onShownErrorChanged: {
        const error = stage.shownError
        if (error === stage.seenReviewError)
            return
        stage.seenReviewError = error
        stage.adoptTab(ReviewRules.tabAfterReviewErrorChange(error, stage.shownSummary))
    }

    Connections {
        target: stage.segments
        ignoreUnknownSignals: true
        function onModelReset() {
            stage.transcriptRevision += 1
        }
        function onDataChanged() {
            stage.transcriptRevision += 1
        }
        function onRowsInserted() {
            stage.transcriptRevision += 1
        }
    }

    // One turn later, once the rows have taken the new selection.
    Timer {
        id: reveal
        interval: 0
        onTriggered: stage.revealSelectedRow()
    }

    Shortcut {
        objectName: "newMeetingShortcut"
        sequence: "Ctrl+N"
        enabled: !stage.isFinishing && stage.canStartNewMeeting
        onActivated: stage.startNewMeeting()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The header.
        Item {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 42 + 24

            WorkspaceHeader {
                id: header
                objectName: "reviewHeader"
                x: (parent.width - stage.contentWidth) / 2
                y: 42
                width: stage.contentWidth
                dark: stage.dark
                eyebrow: stage.headerTexts.eyebrow
                title: stage.headerTexts.title
                subtitle: stage.headerTexts.subtitle

                SmallSpinner {
                    objectName: "finishingSpinner"
                    visible: stage.isFinishing
                    anchors.verticalCenter: parent.verticalCenter
                }
                ReviewActionButton {
                    objectName: "retryButton"
                    visible: !stage.isFinishing && stage.canRetryReview
                    dark: stage.dark
                    text: "重试"
                    symbol: "arrow.clockwise"
                    onClicked: stage.retryReviewRequested()
                }
                ReviewActionButton {
                    id: exportButton
                    objectName: "exportMenuButton"
                    visible: !stage.isFinishing && stage.canExportMeetingRecord
                    dark: stage.dark
                    borderless: true
                    text: "导出"
                    symbol: "square.and.arrow.up"
                    Accessible.role: Accessible.ButtonMenu
                    onClicked: exportMenu.popup(exportButton, 0, exportButton.height + 4)

                    Menu {
                        id: exportMenu
                        objectName: "exportMenu"

                        MenuItem {
                            id: exportItem
                            objectName: "exportMarkdownItem"
                            text: "Markdown + MP3"
                            onTriggered: stage.exportRequested()
                            contentItem: Row {
                                spacing: 6

                                SymbolIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    implicitWidth: 13
                                    implicitHeight: 13
                                    name: "doc.text"
                                    color: stage.colors.ink
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: exportItem.text
                                    color: stage.colors.ink
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.bodyFontSize
                                }
                            }
                        }
                    }
                }
                ReviewActionButton {
                    id: newMeetingButton
                    objectName: "newMeetingButton"
                    visible: !stage.isFinishing
                    dark: stage.dark
                    prominent: true
                    enabled: stage.canStartNewMeeting
                    text: stage.isStartingNewMeeting ? "准备中" : "新会议"
                    symbol: "plus"
                    ToolTip.visible: newMeetingButton.hovered
                    ToolTip.text: "新会议（Ctrl+N）"
                    ToolTip.delay: 500
                    onClicked: stage.startNewMeeting()
                }
            }
        }

        // The fixed controls: each present only under its condition.
        Item {
            Layout.fillWidth: true
            implicitHeight: fixedControls.implicitHeight

            ColumnLayout {
                id: fixedControls
                objectName: "reviewFixedControls"
                x: (parent.width - stage.contentWidth) / 2
                width: stage.contentWidth
                spacing: 16

                NoticeView {
                    objectName: "reviewNotice"
                    Layout.fillWidth: true
                    notice: stage.shownNotice
                }
                NoticeView {
                    objectName: "summaryWarning"
                    Layout.fillWidth: true
                    notice: stage.summaryWarning
                }
                MeetingMetadataView {
                    Layout.fillWidth: true
                    visible: stage.isReview && stage.durationMilliseconds !== null
                    dark: stage.dark
                    durationMilliseconds: stage.durationMilliseconds ?? 0
                    summaryMetrics: stage.hasGeneratedSummary ? stage.orNull(stage.summaryMetrics) : null
                }
                WorkspaceSegmentedControl {
                    objectName: "reviewTabs"
                    visible: stage.availableTabs.length >= 2
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 220
                    Layout.preferredHeight: 28
                    dark: stage.dark
                    itemHeight: 20
                    options: stage.availableTabs
                    selection: stage.effectiveTab
                    Accessible.name: "查看内容"
                    onActivated: option => stage.selectedTab = option
                }
                MeetingPlaybackControls {
                    Layout.fillWidth: true
                    visible: stage.sessionMode === "meeting" && stage.isReview
                    dark: stage.dark
                    isPlaying: stage.isPlaying
                    positionMilliseconds: stage.playbackPositionMilliseconds
                    durationMilliseconds: stage.playbackDurationMilliseconds
                    segments: stage.segments
                    selectedSegmentID: stage.selectedPlaybackSegmentID
                    playbackError: stage.playbackError
                    onToggle: stage.togglePlaybackRequested()
                    onSeek: milliseconds => stage.seekPlaybackRequested(milliseconds)
                }
            }
        }

        // The content of the chosen tab, scrolling.
        Flickable {
            id: scroller
            objectName: "reviewContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            // A little air under the fixed controls; 28 points under the content.
            contentHeight: content.y + content.implicitHeight + 28
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "reviewScrollBar"
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            // Scrolls with the content: fixed, it left the transcript too little of the window.
            SpeakerNameEditor {
                id: speakerNames
                objectName: "speakerNameEditor"
                x: (scroller.width - stage.contentWidth) / 2
                y: 12
                width: stage.contentWidth
                height: speakerNames.visible ? speakerNames.implicitHeight : 0
                speakers: stage.speakerLabels
                dark: stage.dark
                visible: stage.isReview && stage.speakerLabels.length > 0
                enabled: stage.canEditSpeakers
                saving: stage.isEditingSpeaker
                onSave: renames => stage.renameSpeakersRequested(renames)
            }

            Item {
                id: content
                x: (scroller.width - stage.contentWidth) / 2
                y: 12 + (speakerNames.visible ? speakerNames.height + 16 : 0)
                width: stage.contentWidth
                implicitHeight: stage.showsTranscript ? transcript.implicitHeight : summary.implicitHeight

                TranscriptReviewView {
                    id: transcript
                    width: content.width
                    visible: stage.showsTranscript
                    dark: stage.dark
                    segments: stage.segments
                    selectedSegmentID: stage.selectedPlaybackSegmentID ?? null
                    onSelect: segmentID => stage.playbackSegmentSelected(segmentID)
                    onSelectedSegmentIDChanged: reveal.restart()
                }
                SummaryReviewView {
                    id: summary
                    width: content.width
                    visible: !stage.showsTranscript
                    dark: stage.dark
                    summary: stage.shownSummary
                    speakerBlocks: stage.speakerBlocks
                }
            }
        }
    }
}
