pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views
import QtQuick.Controls.Basic
import Tavik.App

// The meeting display: the scrolling history of every finished segment, newest at the bottom,
// following the newest caption while auto-scroll is on; the return button while the user reads
// older captions; the notice in a row of its own beneath.
Item {
    id: meeting
    objectName: "meetingLiveContent"

    required property color captionColor
    // The model's notice, or nothing.
    required property var notice
    // Nothing while the other display shows.
    required property SegmentListModel segments
    // Only the shown display follows the model.
    required property bool active

    signal retryTranslation(var segmentID)
    signal selectPlayback(var segmentID)

    property bool isBrowsingMeetingHistory: false
    property real meetingHistoryDistanceFromBottom: 0

    readonly property bool showsNotice: meeting.notice !== null && meeting.notice !== undefined
    readonly property real historyHeight: LiveStageRules.historyHeight(meeting.height, meeting.showsNotice)
    readonly property int segmentCount: history.count
    readonly property bool hasSegments: meeting.segmentCount > 0

    // Each move to the live edge runs one turn after its cause, once the new layout is in place, and
    // asks the model's auto-scroll again then.
    property var pendingTriggers: []
    function scheduleLiveEdge(trigger: string) {
        if (meeting.pendingTriggers.indexOf(trigger) < 0)
            meeting.pendingTriggers.push(trigger)
        nextTurn.restart()
    }
    Timer {
        id: nextTurn
        interval: 0
        onTriggered: {
            const triggers = meeting.pendingTriggers
            meeting.pendingTriggers = []
            if (triggers.indexOf("bottom") >= 0)
                meeting.noteContentBottom()
            for (const trigger of triggers) {
                if (trigger !== "bottom")
                    meeting.moveToLiveEdge(trigger)
            }
        }
    }
    function moveToLiveEdge(trigger: string) {
        const plan = LiveStageRules.scrollPlan(trigger, AppModel.liveControls.sessionAutoScrollsMeetingHistory)
        if (!plan.scrolls || !meeting.active || !meeting.hasSegments)
            return
        history.scrollToEnd(plan.animated)
        if (plan.resetsBrowsing) {
            meeting.isBrowsingMeetingHistory = false
            meeting.meetingHistoryDistanceFromBottom = 0
        }
        AppModel.recordMeetingHistoryScrollToLiveEdge(plan.reason)
    }
    function returnToLatest() {
        meeting.isBrowsingMeetingHistory = false
        meeting.moveToLiveEdge("returnPressed")
    }
    function noteContentBottom() {
        if (!meeting.hasSegments)
            return
        const bottom = history.originY + history.contentHeight - history.contentY
        meeting.meetingHistoryDistanceFromBottom = LiveStageRules.distanceFromBottom(bottom, history.height)
        meeting.isBrowsingMeetingHistory = LiveStageRules.isBrowsing(meeting.meetingHistoryDistanceFromBottom)
    }
    function rowColor(index: int, count: int): color {
        const opacity = LiveStageRules.rowOpacity(index, count)
        return opacity < 0 ? LivePalette.yellow : LivePalette.withOpacity(meeting.captionColor, opacity)
    }
    function isRetrying(segmentID: var): bool {
        const ids = AppModel.translationRetry.retrySegmentIDs
        for (let i = 0; i < ids.length; ++i) {
            if (ids[i] === segmentID)
                return true
        }
        return false
    }

    onShowsNoticeChanged: meeting.scheduleLiveEdge("noticeToggled")
    Connections {
        target: AppModel.liveControls
        function onSessionAutoScrollsMeetingHistoryChanged() {
            if (AppModel.liveControls.sessionAutoScrollsMeetingHistory)
                meeting.scheduleLiveEdge("autoScrollSwitchedOn")
        }
    }
    // A new, revised or removed caption: one move per turn however many rows changed.
    function noteContentChange() {
        meeting.scheduleLiveEdge("contentChanged")
    }
    onSegmentsChanged: meeting.noteContentChange()
    Connections {
        target: meeting.segments
        ignoreUnknownSignals: true
        function onRowsInserted() { meeting.noteContentChange() }
        function onRowsRemoved() { meeting.noteContentChange() }
        function onDataChanged() { meeting.noteContentChange() }
        function onModelReset() { meeting.noteContentChange() }
    }

    Column {
        anchors.fill: parent
        anchors.topMargin: LiveStageRules.historyTopInset

        Item {
            objectName: "meetingHistoryArea"
            width: parent.width
            height: meeting.historyHeight

            ProgressiveCaptionText {
                objectName: "meetingHistoryPlaceholder"
                visible: !meeting.hasSegments
                width: parent.width
                targetText: "正在等待字幕…"
                color: LivePalette.withOpacity(meeting.captionColor, 0.45)
                minimumHeight: 28
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }

            ListView {
                id: history
                objectName: "meetingHistory"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                // The return button gets a band of its own beneath the rows, so that it covers
                // none of their latency readouts. The band stays while there are rows, shown or
                // not: were it to follow the button, the history's height would decide whether the
                // user browses, and that whether the band is there.
                anchors.bottom: parent.bottom
                anchors.bottomMargin: meeting.hasSegments ? returnButton.height + 8 : 0
                visible: meeting.hasSegments
                clip: true
                model: meeting.segments
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                cacheBuffer: 200
                // No current row: a list with one keeps an invisible highlight item sliding and
                // resizing towards it at 400 pixels a second, a frame each step, long after the
                // rows have settled.
                currentIndex: -1

                // A row leaving the list (all of them, when a discarded meeting empties it) reads
                // its id once more with an index of -1: there is no such row to ask the model for.
                function segmentID(row: int): var {
                    const rows = history.model
                    return rows && row >= 0 && row < rows.count ? rows.data(rows.index(row, 0), SegmentListModel.IdRole)
                                                               : null
                }

                function scrollToEnd(animated: bool) {
                    scrollAnimation.stop()
                    if (!animated || Theme.reduceMotion) {
                        history.positionViewAtEnd()
                        return
                    }
                    const from = history.contentY
                    history.positionViewAtEnd()
                    const to = history.contentY
                    // Far away (a rebuilt list starts at its top) the history jumps: animating
                    // through hundreds of rows would build each of them on the way.
                    if (Math.abs(to - from) > 2 * history.height)
                        return
                    history.contentY = from
                    scrollAnimation.to = to
                    scrollAnimation.start()
                }

                NumberAnimation {
                    id: scrollAnimation
                    target: history
                    property: "contentY"
                    duration: 240
                    easing.type: Easing.OutQuad
                }

                onContentYChanged: meeting.noteContentBottom()
                onContentHeightChanged: meeting.noteContentBottom()
                // A history that follows the newest caption keeps it in view when its height changes
                // (the window's layout settling, a resize).
                onHeightChanged: {
                    if (meeting.active && AppModel.liveControls.sessionAutoScrollsMeetingHistory && !scrollAnimation.running
                            && !meeting.isBrowsingMeetingHistory)
                        history.positionViewAtEnd()
                    meeting.noteContentBottom()
                }

                delegate: MeetingCaptionRow {
                    id: delegateRow
                    required property int index
                    // The row's other roles; "id" cannot be a property name, so it is asked of the list.
                    required property bool canRetryTranslation
                    required property var networkLatencyMilliseconds
                    readonly property var rowID: history.segmentID(delegateRow.index)

                    width: ListView.view.width
                    shownHeight: delegateRow.y + delegateRow.height - history.contentY
                    segmentID: delegateRow.rowID
                    showsSpeaker: AppModel.liveControls.sessionShowsSpeaker
                    textColor: meeting.rowColor(delegateRow.index, meeting.segmentCount)
                    showsNetwork: AppModel.sessionUsesRemoteBackend
                    networkMilliseconds: delegateRow.networkLatencyMilliseconds ?? null
                    showsTranslationRetry: delegateRow.canRetryTranslation
                    isRetryingTranslation: meeting.isRetrying(delegateRow.rowID)
                    onRetryTranslation: meeting.retryTranslation(delegateRow.rowID)
                    onSelectPlayback: meeting.selectPlayback(delegateRow.rowID)
                }

                add: Transition {
                    enabled: !Theme.reduceMotion
                    NumberAnimation {
                        property: "opacity"
                        from: 0
                        to: 1
                        duration: 240
                        easing.type: Easing.OutQuad
                    }
                }
            }

            MeetingHistoryInteractionBridge {
                anchors.fill: history
                visible: meeting.hasSegments
                onUserScroll: meeting.isBrowsingMeetingHistory = true
            }

            WorkspaceButton {
                id: returnButton
                objectName: "meetingHistoryReturn"
                visible: meeting.hasSegments && meeting.isBrowsingMeetingHistory
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: 8
                anchors.bottomMargin: 4
                width: 24
                height: 24
                Accessible.name: "回到最新字幕"
                ToolTip.visible: returnButton.hovered
                ToolTip.delay: 600
                ToolTip.text: "回到最新字幕"
                onClicked: meeting.returnToLatest()

                contentItem: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: Qt.rgba(0, 0, 0, 0.62)
                    }
                    SymbolIcon {
                        anchors.centerIn: parent
                        width: 12
                        height: 12
                        name: "arrow.down.to.line.compact"
                        color: "white"
                    }
                }
            }
        }

        Item {
            objectName: "meetingNoticeRow"
            visible: meeting.showsNotice
            width: parent.width
            height: meeting.showsNotice ? LiveStageRules.historyRowHeight : 0

            NoticeView {
                objectName: "meetingNotice"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width)
                height: Math.min(implicitHeight, parent.height - 18)
                dark: true
                notice: meeting.notice
            }
        }
    }

    // The history appears with its first segment, or with the view when there are segments.
    function historyAppeared() {
        meeting.isBrowsingMeetingHistory = false
        meeting.meetingHistoryDistanceFromBottom = 0
        meeting.scheduleLiveEdge("bottom")
        meeting.scheduleLiveEdge("appeared")
    }
    onHasSegmentsChanged: if (meeting.hasSegments) meeting.historyAppeared()
    Component.onCompleted: if (meeting.hasSegments) meeting.historyAppeared()
}
