pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App

// The strip across the top of the live window: what the session is doing, the meeting clock, the
// two meters and the session's controls. It owns no state; every control calls the model, or
// asks its host through `endPressed` / `captionSettingsPressed`.
Column {
    id: toolbar
    objectName: "liveToolbar"

    // The host's phase view: finishing is over once the review shows.
    required property bool isFinishing

    signal endPressed()

    readonly property string mode: AppModel.liveControls.sessionMode
    readonly property bool hasLiveStart: AppModel.liveStartedAt !== null && AppModel.liveStartedAt !== undefined
    readonly property var items: LiveStageRules.toolbarItems(AppModel.phase, toolbar.mode, toolbar.hasLiveStart)
    readonly property bool isDisabled: LiveStageRules.isToolbarDisabled(toolbar.isFinishing,
                                                                        AppModel.review.isDiscarding,
                                                                        AppModel.review.isEditingSpeaker)
    readonly property bool isEndDisabled: LiveStageRules.isEndDisabled(toolbar.isFinishing,
                                                                       AppModel.review.isDiscarding)
    readonly property var status: LiveStageRules.statusItem(AppModel.review.isDiscarding, toolbar.isFinishing,
                                                            AppModel.review.finishGeneratesSummary, toolbar.mode)

    function shows(item: string): bool {
        return toolbar.items.indexOf(item) >= 0
    }
    function pressEnd() {
        if (!toolbar.isDisabled && !toolbar.isEndDisabled)
            toolbar.endPressed()
    }

    spacing: 14
    // Disabled controls ignore input; the meters and the clock keep updating.
    enabled: !toolbar.isDisabled

    RowLayout {
        id: row
        width: toolbar.width
        height: 24
        spacing: 10

        Row {
            objectName: "liveToolbarStatus"
            Layout.alignment: Qt.AlignVCenter
            spacing: 6

            BusyIndicator {
                objectName: "liveToolbarSpinner"
                anchors.verticalCenter: parent.verticalCenter
                visible: toolbar.status.busy
                running: toolbar.status.busy
                width: 16
                height: 16
                padding: 0
                palette.dark: "white"
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: !toolbar.status.busy
                width: 14
                height: 14
                name: toolbar.status.symbol
                color: "white"
            }
            Text {
                objectName: "liveToolbarStatusText"
                anchors.verticalCenter: parent.verticalCenter
                text: toolbar.status.text
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }

        Text {
            id: clock
            objectName: "liveToolbarClock"
            visible: toolbar.shows("clock")
            Layout.leftMargin: 18 - row.spacing
            Layout.rightMargin: 18 - row.spacing
            Layout.preferredWidth: 58
            horizontalAlignment: Text.AlignHCenter
            property date now: new Date()
            // When the shown time next changes, in milliseconds since the epoch.
            property real nextChangeAt: 0
            text: LiveStageRules.meetingElapsedText(AppModel.liveStartedAt, clock.now)
            color: Qt.rgba(1, 1, 1, 0.78)
            font.family: LivePalette.monospaceFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
            Accessible.role: Accessible.StaticText
            Accessible.name: "会议已进行时长"
            Accessible.description: clock.text
            ToolTip.visible: clockHover.hovered
            ToolTip.delay: 600
            ToolTip.text: "会议已进行时长"

            function refresh() {
                const now = new Date()
                clock.now = now
                const start = toolbar.hasLiveStart ? new Date(AppModel.liveStartedAt).getTime() : now.getTime()
                const elapsed = Math.max(now.getTime() - start, 0)
                clock.nextChangeAt = now.getTime() + 1000 - elapsed % 1000
                clockTick.interval = clock.nextChangeAt - now.getTime() + clockTick.grace
                if (clock.visible)
                    clockTick.restart()
            }
            Component.onCompleted: clock.refresh()
            onVisibleChanged: clock.visible ? clock.refresh() : clockTick.stop()

            HoverHandler {
                id: clockHover
            }
            // The new second rides on a frame the window draws anyway (the meters', a row's fade);
            // only a window that draws nothing else gets a frame for it, a little later.
            Connections {
                target: clock.Window.window
                enabled: clock.visible
                function onAfterAnimating() {
                    if (Date.now() >= clock.nextChangeAt)
                        clock.refresh()
                }
            }
            Timer {
                id: clockTick
                objectName: "liveToolbarClockTick"
                // Longer than the meters' frames are apart.
                readonly property int grace: 80
                onTriggered: clock.refresh()
            }
        }

        Item {
            Layout.fillWidth: true
        }

        LiveToolbarButton {
            objectName: "liveToolbarAutoScroll"
            visible: toolbar.shows("autoScroll")
            look: LiveStageRules.buttonLook("autoScroll", AppModel.liveControls.sessionAutoScrollsMeetingHistory)
            onClicked: AppModel.liveControls.toggleLiveMeetingHistoryAutoScroll()
        }
        LiveActivityMeter {
            objectName: "liveToolbarMicMeter"
            label: "我"
            samples: AppModel.captures.micLevelHistory
            color: LivePalette.green
            opacity: AppModel.liveControls.isMicrophoneMuted ? 0.42 : 1
        }
        LiveToolbarButton {
            objectName: "liveToolbarMute"
            look: LiveStageRules.buttonLook("mute", AppModel.liveControls.isMicrophoneMuted)
            onClicked: AppModel.liveControls.toggleMicrophoneMute()
        }
        LiveActivityMeter {
            objectName: "liveToolbarSystemMeter"
            label: "会议"
            samples: AppModel.captures.systemLevelHistory
            color: LivePalette.cyan
        }
        LiveToolbarButton {
            objectName: "liveToolbarSpeakers"
            look: LiveStageRules.buttonLook("speakers", AppModel.liveControls.sessionShowsSpeaker)
            onClicked: AppModel.liveControls.toggleLiveSpeakerVisibility()
        }
        LiveToolbarButton {
            objectName: "liveToolbarPin"
            look: LiveStageRules.buttonLook("pin", AppModel.liveControls.isLiveWindowPinned)
            onClicked: AppModel.liveControls.toggleLiveWindowPin()
        }
        LiveToolbarButton {
            objectName: "liveToolbarCaptionSettings"
            look: LiveStageRules.buttonLook("captionSettings", false)
            onClicked: LiveStageRules.openCaptionSettings(AppModel.settings, AppModel.settingsWindow)
        }
        LiveToolbarButton {
            objectName: "liveToolbarEnd"
            look: LiveStageRules.buttonLook("end", false)
            enabled: !toolbar.isEndDisabled
            onClicked: toolbar.pressEnd()
        }
    }

    Rectangle {
        width: toolbar.width
        height: 1
        color: Qt.rgba(1, 1, 1, 0.18)
    }

    Shortcut {
        sequence: "Ctrl+."
        context: Qt.WindowShortcut
        onActivated: toolbar.pressEnd()
    }
}
