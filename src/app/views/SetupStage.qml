pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The start screen: the experience, its service's state, the meeting application and target
// language (captions and meeting) or the microphone (dictation), and the button that starts a
// session or opens the dictation shortcut settings. Everything shown is read from the model and
// every change goes through its operations.
Rectangle {
    id: stage
    objectName: "setupStage"

    readonly property bool isDictation: AppModel.liveControls.setupExperience === "dictation"
    readonly property var experiences: ["captions", "meeting", "dictation"]
    readonly property WorkspacePalette colors: Theme.colors
    readonly property alias controller: controller

    // The settings window lives with the main window; it opens on this request.
    signal settingsRequested()

    color: Theme.canvas
    // All of its content, so that the window never cuts off the start button (a line more, such as
    // the missing hot key's, makes it taller).
    implicitHeight: Math.ceil(setupLayout.implicitHeight) + 32 + 24

    SetupStageController {
        id: controller
        objectName: "setupController"
        host: AppModel.setupStage
        captures: AppModel.captures
        health: AppModel.health
        settings: AppModel.settings
        dictation: AppModel.dictation
        onSettingsWindowRequested: stage.settingsRequested()
    }

    Shortcut {
        objectName: "startShortcut"
        sequences: ["Return", "Enter"]
        enabled: !stage.isDictation && controller.startEnabled
        onActivated: controller.start()
    }

    ColumnLayout {
        id: setupLayout
        anchors.fill: parent
        anchors.leftMargin: 47
        anchors.rightMargin: 47
        anchors.topMargin: 32
        anchors.bottomMargin: 24
        spacing: 0

        WorkspaceHeader {
            objectName: "setupHeader"
            Layout.fillWidth: true
            eyebrow: stage.isDictation ? "开始听写" : "开始会议"
            title: "准备好开始了吗？"
            subtitle: stage.isDictation ? "选择麦克风。" : "选择字幕样式，tavik 会保持你的会议上下文。"

            SetupStatusCard {
                objectName: "backendStatusCard"
                visible: !stage.isDictation
                status: controller.backendStatus
                recheckTitle: "重新检查后端"
                settingsTitle: "打开设置"
                onRecheck: controller.recheckBackend()
                onOpenSettings: controller.openConnectionSettings()
            }
            SetupStatusCard {
                objectName: "dictationStatusCard"
                visible: stage.isDictation
                status: controller.dictationStatus
                recheckTitle: "重新检查听写服务"
                settingsTitle: "打开服务设置"
                recheckEnabled: controller.dictationRecheckEnabled
                onRecheck: controller.recheckDictationService()
                onOpenSettings: controller.openConnectionSettings()
            }
        }

        ColumnLayout {
            objectName: "setupControls"
            Layout.fillWidth: true
            Layout.maximumWidth: Theme.contentWidth
            Layout.topMargin: 18
            spacing: 18
            enabled: controller.controlsEnabled
            opacity: controller.controlsEnabled ? 1 : 0.6

            WorkspaceSegmentedControl {
                objectName: "experienceControl"
                Layout.fillWidth: true
                implicitHeight: Theme.setupChoiceHeight
                itemHeight: Theme.setupChoiceItemHeight
                options: stage.experiences
                labels: ({captions: "字幕模式", meeting: "会议模式", dictation: "听写模式"})
                selection: AppModel.liveControls.setupExperience
                onActivated: option => AppModel.selectSetupExperience(option)
            }

            WorkspaceRow {
                objectName: "setupChoiceRow"
                Layout.fillWidth: true
                implicitHeight: 50

                RowLayout {
                    visible: stage.isDictation
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    Text {
                        objectName: "microphoneLabel"
                        text: "麦克风"
                        color: stage.colors.ink
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodyFontSize
                    }
                    SetupPopUpPicker {
                        objectName: "microphonePicker"
                        Layout.fillWidth: true
                        Accessible.name: "麦克风"
                        model: AppModel.captures.micDevices
                        textRole: "name"
                        valueRole: "id"
                        value: AppModel.captures.selectedMicID
                        onPicked: id => AppModel.captures.selectMicrophone(id)
                    }
                }
                RowLayout {
                    visible: !stage.isDictation
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 16

                    MeetingApplicationPicker {
                        objectName: "meetingApplicationPicker"
                        Layout.fillWidth: true
                        apps: AppModel.captures.systemApps
                        selectedAppID: AppModel.captures.selectedSystemAppID
                        isRefreshing: AppModel.captures.isLoadingSystemApps
                        onSelected: appID => AppModel.selectSystemApplication(appID)
                        onRefreshRequested: controller.refreshApplications()
                    }
                    SetupPopUpPicker {
                        objectName: "targetLanguagePicker"
                        Layout.preferredWidth: 86
                        Accessible.name: "目标语言"
                        model: [{text: "中文", value: "zh"}, {text: "English", value: "en"}]
                        textRole: "text"
                        valueRole: "value"
                        value: AppModel.targetLang
                        onPicked: language => AppModel.targetLang = language
                    }
                }
            }
        }

        NoticeView {
            objectName: "setupNotice"
            Layout.fillWidth: true
            Layout.maximumWidth: Theme.contentWidth
            Layout.topMargin: 12
            visible: controller.showsNotice
            notice: controller.showsNotice ? AppModel.notice : null
            actionTitle: controller.noticeActionTitle
            action: controller.noticeActionTitle.length > 0 ? () => controller.runNoticeAction() : null
        }

        // Where the desktop gives no hot key: why, and what stands in for it.
        Label {
            objectName: "dictationHotKeyMissing"
            Layout.fillWidth: true
            Layout.maximumWidth: Theme.contentWidth
            Layout.topMargin: 12
            visible: stage.isDictation && controller.hotKeyMissingNotice.length > 0
            text: controller.hotKeyMissingNotice
            color: stage.colors.mutedInk
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        // Where no panel of its own shows a running dictation (Wayland), this window says its state.
        Label {
            objectName: "dictationWindowlessStatus"
            Layout.fillWidth: true
            Layout.maximumWidth: Theme.contentWidth
            Layout.topMargin: 12
            visible: text.length > 0
            text: AppModel.dictation.windowlessStatus
            color: stage.colors.ink
            font.family: Theme.fontFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }

        // Where the dictation's draft window does not open by itself (Wayland), the unsent text or
        // the word on a copied result waits behind this button.
        Button {
            objectName: "openDraftButton"
            Layout.fillWidth: true
            Layout.maximumWidth: Theme.contentWidth
            Layout.topMargin: 12
            visible: AppModel.dictation.isDraftWaiting
            text: "打开听写窗口"
            font.family: Theme.fontFamily
            onClicked: AppModel.dictation.openDraftWindow()
        }

        Button {
            id: bottomButton
            objectName: stage.isDictation ? "shortcutButton" : "startButton"
            Layout.fillWidth: true
            Layout.maximumWidth: Theme.contentWidth
            Layout.topMargin: 20
            implicitHeight: 34
            enabled: stage.isDictation ? controller.dictationButtonEnabled : controller.startEnabled
            readonly property bool isStarting: AppModel.phase === "starting"
            text: stage.isDictation ? controller.shortcutButtonText : controller.startButtonText
            onClicked: stage.isDictation ? controller.pressDictationButton() : controller.start()

            background: Rectangle {
                radius: 7
                color: stage.colors.accent
                opacity: bottomButton.enabled ? (bottomButton.down ? 0.8 : 1) : 0.4
            }
            contentItem: Item {
                implicitHeight: 20
                Row {
                    anchors.centerIn: parent
                    spacing: 8

                    SmallSpinner {
                        objectName: "startSpinner"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !stage.isDictation && bottomButton.isStarting
                        color: "white"
                        width: 14
                        height: 14
                    }
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: stage.isDictation || !bottomButton.isStarting
                        width: 14
                        height: 14
                        name: !stage.isDictation ? "play.fill"
                              : !controller.dictationButtonToggles ? "keyboard"
                              : bottomButton.text === "结束听写" ? "stop.fill" : "mic.fill"
                        color: "white"
                    }
                    Text {
                        objectName: "bottomButtonText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: bottomButton.text
                        color: "white"
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
