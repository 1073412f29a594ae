pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views
import QtQuick.Controls.Basic
import Tavik.App

// The live caption window's content, in the main window and in the pinned panel: the toolbar and
// the captions or meeting display over the dark backdrop, the toolbar's auto-hide in the captions
// display, and the end-of-meeting dialog. It owns no session state.
Item {
    id: stage
    objectName: "liveStage"

    readonly property bool isMeetingDisplay: AppModel.liveControls.sessionMode === "meeting"
    readonly property bool isFinishing: AppModel.phase === "finishing"
    readonly property var notice: AppModel.notice ?? null
    readonly property bool liveToolbarIsVisible: stage.isMeetingDisplay || toolbarVisibility.isVisible
    readonly property real liveTopPadding: !stage.liveToolbarIsVisible ? 0 : stage.isMeetingDisplay ? 20 : 28
    readonly property real liveBottomPadding: stage.isMeetingDisplay ? 20 : 12
    // The colour store's colour type is not visible to the tooling; read without a declared type.
    readonly property var appearance: LiveCaptionAppearance
    readonly property color captionColor: stage.appearance.textColor
    property bool isShowingEndConfirmation: false

    function endPressed() {
        if (LiveStageRules.endConfirms(AppModel.liveControls.sessionMode))
            stage.isShowingEndConfirmation = true
        else
            AppModel.review.discardSession()
    }
    // Pointer or keyboard activity anywhere in the window: only the captions display hides its
    // toolbar. `location` is in window coordinates, or nothing for a key.
    function noteActivity(location: var) {
        if (stage.isMeetingDisplay)
            return
        if (location !== undefined && location !== null)
            toolbarVisibility.isPointerInsideToolbar = LiveStageRules.isPointerInsideToolbar(location.y)
        toolbarVisibility.noteActivity()
    }
    function appear() {
        if (stage.isMeetingDisplay) {
            toolbarVisibility.cancelHide()
            return
        }
        toolbarVisibility.noteActivity()
    }

    LiveToolbarVisibilityController {
        id: toolbarVisibility
        objectName: "liveToolbarVisibility"
        onIsVisibleChanged: AppModel.liveControls.setLiveToolbarVisible(stage.isMeetingDisplay ? true : toolbarVisibility.isVisible)
    }

    // Fewer animation steps a second while the stage shows: each one is a frame of the window.
    LiveAnimationPace {}

    Component.onCompleted: stage.appear()
    Component.onDestruction: toolbarVisibility.cancelHide()
    onIsMeetingDisplayChanged: stage.appear()

    LiveCaptionBackdrop {
        anchors.fill: parent
        blackOpacity: AppModel.liveControls.sessionBackgroundOpacity
    }

    LiveInteractionActivityBridge {
        anchors.fill: parent
        onActivity: location => stage.noteActivity(location)
    }

    HoverHandler {
        id: hover
        // The window re-sends hover to a resting pointer whenever the content moves beneath it;
        // only a pointer that moved counts as activity.
        property point lastPosition: Qt.point(-1, -1)
        onPointChanged: {
            if (stage.isMeetingDisplay || !hover.hovered)
                return
            const position = hover.point.position
            if (position.x === hover.lastPosition.x && position.y === hover.lastPosition.y)
                return
            hover.lastPosition = position
            toolbarVisibility.isPointerInsideToolbar = LiveStageRules.isPointerInsideToolbar(position.y)
            toolbarVisibility.noteActivity()
        }
        onHoveredChanged: {
            if (stage.isMeetingDisplay || hover.hovered)
                return
            // Not counted as activity, and the last position is kept: the captions window shrinks
            // when its toolbar hides, which can end the hover of a resting pointer, and the window
            // then repeats that pointer's old position; either would bring the toolbar straight back.
            toolbarVisibility.isPointerInsideToolbar = false
        }
    }

    Item {
        id: frame
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: stage.liveTopPadding
        anchors.bottomMargin: stage.liveBottomPadding
        clip: true

        Behavior on anchors.topMargin {
            NumberAnimation {
                duration: 240
                easing.type: Easing.InOutQuad
            }
        }

        Item {
            id: toolbarRegion
            objectName: "liveToolbarRegion"
            width: frame.width
            height: stage.liveToolbarIsVisible ? toolbar.implicitHeight : 0
            clip: true

            Behavior on height {
                NumberAnimation {
                    duration: 240
                    easing.type: Easing.InOutQuad
                }
            }

            LiveToolbar {
                id: toolbar
                width: toolbarRegion.width
                isFinishing: stage.isFinishing
                visible: opacity > 0
                opacity: stage.liveToolbarIsVisible ? 1 : 0
                y: stage.liveToolbarIsVisible ? 0 : -toolbar.implicitHeight
                onEndPressed: stage.endPressed()

                Behavior on opacity {
                    NumberAnimation {
                        duration: 240
                        easing.type: Easing.InOutQuad
                    }
                }
                Behavior on y {
                    NumberAnimation {
                        duration: 240
                        easing.type: Easing.InOutQuad
                    }
                }
            }
        }

        // The display is chosen at the start screen and stays for the meeting; the other one
        // stays empty.
        Item {
            id: content
            objectName: "liveContent"
            y: toolbarRegion.height + (stage.liveToolbarIsVisible ? 14 : 0)
            width: frame.width
            height: frame.height - content.y

            CaptionsLiveContent {
                anchors.fill: parent
                visible: !stage.isMeetingDisplay
                captionColor: stage.captionColor
                notice: stage.isMeetingDisplay ? null : stage.notice
                active: !stage.isMeetingDisplay
            }
            MeetingLiveContent {
                anchors.fill: parent
                visible: stage.isMeetingDisplay
                active: stage.isMeetingDisplay
                captionColor: stage.captionColor
                notice: stage.isMeetingDisplay ? stage.notice : null
                segments: stage.isMeetingDisplay ? AppModel.segments : null
                onRetryTranslation: segmentID => AppModel.translationRetry.retryTranslation(segmentID)
                onSelectPlayback: segmentID => AppModel.review.selectPlaybackSegment(segmentID)
            }
        }
    }

    Dialog {
        id: endConfirmation
        objectName: "endMeetingDialog"
        title: "结束会议？"
        modal: true
        anchors.centerIn: parent
        width: Math.min(360, stage.width - 40)
        closePolicy: Popup.CloseOnEscape
        visible: stage.isShowingEndConfirmation
        onClosed: stage.isShowingEndConfirmation = false

        // The stage is dark whatever the desktop uses; so is its question.
        readonly property WorkspacePalette colors: Theme.colorsFor(true)
        palette.window: endConfirmation.colors.surface
        palette.windowText: endConfirmation.colors.ink
        palette.dark: endConfirmation.colors.border
        palette.mid: endConfirmation.colors.selectedSurface
        palette.button: endConfirmation.colors.chrome
        palette.buttonText: endConfirmation.colors.ink
        palette.text: endConfirmation.colors.ink

        // The review's operations run on; the view never waits for them.
        function choose(ending: string) {
            stage.isShowingEndConfirmation = false
            if (ending === "summary")
                AppModel.review.finishSession(true)
            else if (ending === "transcript")
                AppModel.review.finishSession(false)
            else if (ending === "discard")
                AppModel.review.discardSession()
        }

        contentItem: Column {
            spacing: 6
            Repeater {
                // Closing the captions window asks too, with the captions' own ends only.
                model: LiveStageRules.endChoices(AppModel.liveControls.sessionMode)
                Button {
                    required property var modelData
                    objectName: modelData.name
                    width: endConfirmation.availableWidth
                    text: modelData.title
                    font.family: Theme.fontFamily
                    Component.onCompleted: if (modelData.destructive) palette.buttonText = LivePalette.red
                    onClicked: endConfirmation.choose(modelData.ending)
                }
            }
        }
    }
}
