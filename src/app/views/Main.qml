pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Tavik.App

// The main window: one stage by meeting phase, the launch tasks, and the two update alerts.
Window {
    id: root
    objectName: "main"
    title: "tavik"
    width: 500
    height: 470
    visible: true

    readonly property string phase: AppModel.phase
    readonly property bool isLive: root.phase === "live"
    readonly property bool showsReview: root.phase === "finishing" || root.phase === "review"
    // The meeting layout keeps its height whatever the toolbar does; captions shrink without it.
    readonly property int liveHeight: AppModel.liveControls.sessionMode === "meeting" ? 365
                                      : AppModel.liveControls.isLiveToolbarVisible ? 220 : 145
    // The start screen grows past its usual height when its content needs it.
    readonly property int setupHeight: !root.isLive && !root.showsReview && stage.item
                                       ? Math.max(360, (stage.item as Item).implicitHeight) : 360
    readonly property size minimumStageSize: root.isLive ? Qt.size(600, root.liveHeight)
                                             : root.showsReview ? Qt.size(820, 560) : Qt.size(640, root.setupHeight)
    readonly property size stageSize: root.isLive ? Qt.size(760, root.liveHeight)
                                      : root.showsReview ? Qt.size(820, 560) : Qt.size(640, root.setupHeight)

    // What the live window chrome follows.
    readonly property bool isTranslucent: root.isLive
    readonly property bool hidesTitleBar: root.isLive
    readonly property bool isAlwaysOnTop: root.isLive && AppModel.liveControls.isLiveWindowPinned
    // The display a pinned demo window is placed on (null outside a demo launch).
    readonly property var previewDisplayID: LaunchOptions.previewDisplayID

    color: root.isTranslucent ? "transparent" : Theme.canvas

    onVisibleChanged: root.visible ? tasks.appear() : tasks.disappear()
    Component.onCompleted: {
        if (root.visible)
            tasks.appear()
    }
    onPhaseChanged: stageFade.restart()

    readonly property string stageSource: root.isLive ? "LiveStage.qml"
                                          : root.showsReview ? "ModelReviewStage.qml" : "SetupStage.qml"
    // The review stage, with a row for each segment of the meeting, is built a slice at a time
    // between turns of the event loop: built at once, it and its first frame on the software
    // renderer held the main thread for seconds just as the meeting was ending, and the last
    // chunks of audio waited to be sent. Set before the source, so that the new stage is made the
    // way chosen for it.
    onStageSourceChanged: {
        stage.asynchronous = root.showsReview
        stage.source = root.stageSource
    }

    // Sizes, limits and chrome of this window by stage, and the pinned caption panel.
    WindowAppearanceBridge {
        id: appearance
        hidesTitleBar: root.hidesTitleBar
        isAlwaysOnTop: root.isAlwaysOnTop
        isLiveMeetingLayout: root.isLive && AppModel.liveControls.sessionMode === "meeting"
        preferredContentSize: root.stageSize
        minimumContentSize: root.minimumStageSize
        previewDisplayID: root.previewDisplayID
        panel: Component {
            FloatingCaptionPanel {
                desktopRestriction: appearance.desktopRestriction
            }
        }
        onLiveWindowGeometryApplied: size => AppModel.liveControls.liveWindowGeometryDidApply(size.width, size.height)
        onLiveWindowPinTornDown: reason => AppModel.liveControls.clearLiveWindowPinForPresentationTeardown(reason)
        // Closing the live window asks how to end the meeting, in either display: a close is no
        // choice to lose what was said.
        onLiveWindowCloseRequested: {
            const panel = appearance.pinnedPanel as FloatingCaptionPanel
            const live = panel ? panel.stage : stage.item as LiveStage
            if (live)
                live.isShowingEndConfirmation = true
        }
    }

    ContentViewTasks {
        id: tasks
        model: AppModel
        updates: ApplicationUpdateManager
    }

    Shortcut {
        sequence: "Ctrl+,"
        onActivated: settingsWindow.open()
    }

    SettingsWindow {
        id: settingsWindow
        opensOver: root
    }

    // The title-less live window is moved by its background and resized by its edges.
    LiveWindowFrameControls {
        anchors.fill: parent
        visible: root.isLive
        window: root
        resizesHeight: AppModel.liveControls.sessionMode === "meeting"
    }

    Loader {
        id: stage
        objectName: "stage"
        anchors.fill: parent
        // While pinned the live stage is the panel's; this window, hidden, holds none. It keeps its
        // own until the panel is on screen, so that the screen never goes empty.
        active: !appearance.hasPinnedPanel || root.visible
        // The first stage; later ones are set when the phase changes, above.
        Component.onCompleted: stage.source = root.stageSource

        // The start screen's settings buttons.
        Connections {
            target: stage.item
            ignoreUnknownSignals: true
            function onSettingsRequested() {
                settingsWindow.open()
            }
        }

        NumberAnimation {
            id: stageFade
            target: stage
            property: "opacity"
            from: 0
            to: 1
            duration: 180
            easing.type: Easing.InOutQuad
        }
    }

    // The demo stage of the dictation status strip lays it over the bottom of the window.
    DictationStatusView {
        id: dictationOverlay
        visible: LaunchOptions.uiPreviewStage === "dictation-overlay"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        controller: AppModel.dictation
    }

    Dialog {
        id: updateAlert
        objectName: "updateAlert"

        readonly property bool wanted: ApplicationUpdateManager.hasPresentedUpdate
        readonly property var manifest: ApplicationUpdateManager.presentedUpdate
        readonly property string message: "版本 " + updateAlert.manifest.version + "（构建 "
                                          + updateAlert.manifest.build + "）\n\n" + updateAlert.manifest.releaseNotes
                                          + (ApplicationUpdateManager.administratorNote !== ""
                                             ? "\n\n" + ApplicationUpdateManager.administratorNote : "")
        readonly property string installText: ApplicationUpdateManager.isDownloading ? "正在更新" : "立即更新"

        function install() {
            ApplicationUpdateManager.requestInstall(updateAlert.manifest, "alert")
            updateAlert.close()
        }
        function ignore() {
            ApplicationUpdateManager.ignoreAvailableUpdate()
            updateAlert.close()
        }
        // Puts the offer off: the update tab keeps it, and the next launch does not ask again.
        function later() {
            updateAlert.close()
        }

        title: "发现 tavik 更新"
        modal: true
        anchors.centerIn: parent
        width: Math.min(420, root.width - 40)
        closePolicy: Popup.CloseOnEscape
        onWantedChanged: updateAlert.wanted ? updateAlert.open() : updateAlert.close()
        Component.onCompleted: if (updateAlert.wanted) updateAlert.open()
        onClosed: if (ApplicationUpdateManager.hasPresentedUpdate) ApplicationUpdateManager.dismissPresentedUpdate()

        contentItem: Label {
            text: updateAlert.message
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily

            // The alert holds the window's shortcuts: the settings stay one key away, behind it.
            Shortcut {
                sequence: "Ctrl+,"
                enabled: updateAlert.opened
                onActivated: {
                    updateAlert.later()
                    settingsWindow.open()
                }
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "updateAlertLater"
                text: "稍后"
                onClicked: updateAlert.later()
            }
            Button {
                objectName: "updateAlertIgnore"
                text: "忽略此版本"
                onClicked: updateAlert.ignore()
            }
            Button {
                objectName: "updateAlertInstall"
                text: updateAlert.installText
                highlighted: true
                onClicked: updateAlert.install()
            }
        }
    }

    Dialog {
        id: updateFailureAlert
        objectName: "updateFailureAlert"

        readonly property bool wanted: ApplicationUpdateManager.hasErrorMessage
        readonly property string message: ApplicationUpdateManager.hasErrorMessage
                                          ? ApplicationUpdateManager.errorMessage : "更新失败，未提供错误详情"

        function acknowledge() {
            updateFailureAlert.close()
        }

        title: "更新失败"
        modal: true
        anchors.centerIn: parent
        width: Math.min(420, root.width - 40)
        closePolicy: Popup.CloseOnEscape
        onWantedChanged: updateFailureAlert.wanted ? updateFailureAlert.open() : updateFailureAlert.close()
        Component.onCompleted: if (updateFailureAlert.wanted) updateFailureAlert.open()
        onClosed: if (ApplicationUpdateManager.hasErrorMessage) ApplicationUpdateManager.dismissErrorMessage()

        contentItem: Label {
            text: updateFailureAlert.message
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
        }
        footer: DialogButtonBox {
            Button {
                objectName: "updateFailureAlertAcknowledge"
                text: "知道了"
                onClicked: updateFailureAlert.acknowledge()
            }
        }
    }
}
