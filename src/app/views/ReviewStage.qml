pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The main window while a meeting is being finished and after it: the header with its actions,
// the notices, the metadata row, the speaker editor, the tabs and the playback bar, over the
// transcript or the summary. It owns only the chosen tab; every action is a model operation.
Item {
    id: stage
    objectName: "reviewStage"

    // The view-model; tests hand in a stand-in with the same names. Operations are reached by
    // name, so that the view calls whatever the model offers.
    property var review: AppModel
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(stage.dark)

    readonly property string phase: stage.review.phase
    readonly property bool isFinishing: stage.phase === "finishing"
    readonly property bool isReview: stage.phase === "review"
    readonly property var reviewError: stage.review.reviewError ?? null
    readonly property var reviewSummary: stage.review.reviewSummary ?? null
    readonly property bool finishGeneratesSummary: stage.review.finishGeneratesSummary
    readonly property bool hasGeneratedSummary: ReviewRules.hasGeneratedSummary(stage.finishGeneratesSummary,
                                                                                  stage.reviewSummary)
    readonly property var headerTexts: ReviewRules.headerTexts(stage.phase, stage.finishGeneratesSummary,
                                                               stage.reviewSummary,
                                                               stage.review.finalizationTitle ?? "",
                                                               stage.review.finalizationSubtitle ?? "")
    // The chosen tab (a label); set when the screen is first shown and by the switching rules.
    property string selectedTab: ""
    readonly property var availableTabs: ReviewRules.availableTabs(stage.phase, stage.finishGeneratesSummary,
                                                                   stage.reviewError, stage.reviewSummary)
    readonly property string effectiveTab: ReviewRules.effectiveTab(stage.selectedTab, stage.phase,
                                                                    stage.finishGeneratesSummary, stage.reviewError,
                                                                    stage.reviewSummary)
    readonly property bool showsTranscript: stage.effectiveTab === "逐字稿"
    readonly property var shownNotice: stage.reviewError !== null
                                       ? {"level": "error", "message": stage.reviewError, "presentation": "persistent"}
                                       : (stage.review.notice ?? null)
    readonly property var summaryWarning: stage.reviewSummary !== null && (stage.reviewSummary.review_warning ?? null) !== null
                                          ? {"level": "warning", "message": stage.reviewSummary.review_warning,
                                             "presentation": "persistent"}
                                          : null
    // The summary's own duration wins over the transcript's, so its changes count too.
    readonly property var durationMilliseconds: stage.reviewSummary !== undefined
                                                ? (stage.review.reviewDurationMilliseconds ?? null) : null
    readonly property var speakerLabels: stage.review.reviewSpeakerLabels ?? []
    readonly property bool canStartNewMeeting: !stage.review.isStartingNewMeeting && !stage.review.isExporting
                                               && !stage.review.isEditingSpeaker
    // The transcript is a list model: what is derived from its rows is read again on each change.
    property int transcriptRevision: 0
    readonly property var speakerBlocks: stage.transcriptRevision >= 0
                                         ? ReviewRules.speakerBlocks(stage.review.segments) : []
    readonly property real contentWidth: Math.max(0, Math.min(Theme.reviewContentWidth, stage.width - 94))

    // Starts a model operation by name; the view never waits for it.
    function runModelOperation(name: string, args: var) {
        const operation = stage.review[name]
        if (typeof operation !== "function") {
            console.warn("review stage: the model offers no operation name=" + name)
            return
        }
        operation.apply(stage.review, args)
    }
    function startNewMeeting() {
        if (!stage.isFinishing && stage.canStartNewMeeting)
            stage.runModelOperation("startNewMeeting", [])
    }
    // The batch speaker editor's save: old name → new name.
    function renameSpeakers(mapping: var) {
        stage.runModelOperation("renameSpeakers", [mapping])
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
    function adoptTab(tab: string) {
        if (tab.length > 0)
            stage.selectedTab = tab
    }

    // The values the switching rules last saw: the model notifies also when a value is set again.
    property string seenPhase: ""
    property var seenReviewError: null

    Component.onCompleted: {
        stage.seenPhase = stage.phase
        stage.seenReviewError = stage.reviewError
        stage.selectedTab = ReviewRules.initialTab(stage.phase, stage.reviewError)
    }

    Connections {
        target: stage.review
        ignoreUnknownSignals: true
        function onPhaseChanged() {
            const phase = stage.review.phase
            if (phase === stage.seenPhase)
                return
            stage.seenPhase = phase
            stage.adoptTab(ReviewRules.tabAfterPhaseChange(phase, stage.review.reviewReady,
                                                           stage.review.reviewError ?? null))
        }
        function onReviewErrorChanged() {
            const error = stage.review.reviewError ?? null
            if (error === stage.seenReviewError)
                return
            stage.seenReviewError = error
            stage.adoptTab(ReviewRules.tabAfterReviewErrorChange(error, stage.review.reviewSummary ?? null))
        }
    }
    Connections {
        target: stage.review.segments ?? null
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
                    visible: !stage.isFinishing && stage.review.canRetryReview
                    dark: stage.dark
                    text: "重试"
                    symbol: "arrow.clockwise"
                    onClicked: stage.runModelOperation("retryReview", [])
                }
                ReviewActionButton {
                    id: exportButton
                    objectName: "exportMenuButton"
                    visible: !stage.isFinishing && stage.review.canExportMeetingRecord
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
                            onTriggered: stage.runModelOperation("exportMeetingRecord", [])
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
                    text: stage.review.isStartingNewMeeting ? "准备中" : "新会议"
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
                    summaryMetrics: stage.hasGeneratedSummary ? (stage.review.summaryMetrics ?? null) : null
                }
                SpeakerNameEditor {
                    objectName: "speakerNameEditor"
                    speakers: stage.speakerLabels
                    dark: stage.dark
                    Layout.fillWidth: true
                    visible: stage.isReview && stage.speakerLabels.length > 0
                    enabled: stage.review.canEditSpeakers
                    onSave: renames => stage.renameSpeakers(renames)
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
                    visible: stage.review.sessionMode === "meeting" && stage.isReview
                    dark: stage.dark
                    review: stage.review
                    onToggle: stage.runModelOperation("toggleMeetingPlayback", [])
                    onSeek: milliseconds => stage.runModelOperation("seekMeetingPlayback", [milliseconds])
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
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            Item {
                id: content
                x: (scroller.width - stage.contentWidth) / 2
                y: 12
                width: stage.contentWidth
                implicitHeight: stage.showsTranscript ? transcript.implicitHeight : summary.implicitHeight

                TranscriptReviewView {
                    id: transcript
                    width: content.width
                    visible: stage.showsTranscript
                    dark: stage.dark
                    segments: stage.review.segments ?? null
                    selectedSegmentID: stage.review.selectedPlaybackSegmentID ?? null
                    onSelect: segmentID => stage.runModelOperation("selectPlaybackSegment", [segmentID])
                    onSelectedSegmentIDChanged: reveal.restart()
                }
                SummaryReviewView {
                    id: summary
                    width: content.width
                    visible: !stage.showsTranscript
                    dark: stage.dark
                    summary: stage.reviewSummary
                    speakerBlocks: stage.speakerBlocks
                }
            }
        }
    }
}
