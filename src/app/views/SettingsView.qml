pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Tavik.App

// The settings window's content: the six tabs over the state they share. The tab shown is the
// stored selection, so that whoever opens the window can choose it first.
Item {
    id: view

    // Hidden tabs would cost the window's first frame as much as the shown one (their scene nodes
    // and glyphs are made all the same): the tab shown is made with the content, the others once
    // the window has drawn its first frame.
    property bool otherPagesWanted: false

    SettingsWindowController {
        id: windowController
        objectName: "settingsController"
        host: AppModel.settingsWindow
        settings: AppModel.settings
        health: AppModel.health
        updates: ApplicationUpdateManager
        removals: ApplicationRemovalServices {
            settings: AppModel.settings
        }
    }
    // Made while the window opens: its first showing comes after, as every later one.
    Connections {
        target: view.Window.window
        function onVisibleChanged() {
            if (view.Window.window.visible)
                windowController.windowDidAppear()
            else
                windowController.windowDidDisappear()
        }
    }
    Connections {
        target: view.Window.window
        enabled: !view.otherPagesWanted
        function onFrameSwapped() {
            otherPagesTurn.start()
        }
    }
    // Asking for the tabs loads their files: on a turn of its own, not while the frame is finished.
    Timer {
        id: otherPagesTurn
        interval: 1
        onTriggered: view.otherPagesWanted = true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Row {
            objectName: "settingsTabs"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 4

            Repeater {
                model: [
                    {title: "服务", symbol: "server.rack"},
                    {title: "字幕", symbol: "captions.bubble"},
                    {title: "听写", symbol: "waveform"},
                    {title: "意见/反馈", symbol: "bubble.left.and.exclamationmark.bubble.right"},
                    {title: "更新", symbol: "arrow.down.circle"},
                    {title: "卸载", symbol: "trash"}
                ]

                SettingsTabButton {
                    required property var modelData
                    required property int index
                    objectName: "settingsTab" + index
                    width: 80
                    text: modelData.title
                    symbol: modelData.symbol
                    isSelected: AppModel.settings.selectedTab === index
                    onClicked: AppModel.settings.selectedTab = index
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.border
        }
        StackLayout {
            objectName: "settingsPages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: AppModel.settings.selectedTab

            SettingsPage {
                file: Qt.resolvedUrl("ConnectionSettingsTab.qml")
                initialProperties: ({objectName: "connectionTab", controller: windowController})
                isCurrent: AppModel.settings.selectedTab === 0
                othersWanted: view.otherPagesWanted
            }
            SettingsPage {
                objectName: "captionsPage"
                file: Qt.resolvedUrl("CaptionSettingsTab.qml")
                initialProperties: ({objectName: "captionsTab"})
                isCurrent: AppModel.settings.selectedTab === 1
                othersWanted: view.otherPagesWanted
            }
            // The dictation settings section of AppModel.dictation takes this place.
            Item {
                objectName: "dictationSettingsSlot"

                // With the margins of the other tabs.
                SettingsPage {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    anchors.topMargin: 16
                    file: Qt.resolvedUrl("DictationSettingsView.qml")
                    initialProperties: ({controller: AppModel.dictation})
                    isCurrent: AppModel.settings.selectedTab === 2
                    othersWanted: view.otherPagesWanted
                }
            }
            // The feedback form takes this place, as it stands, without a form around it.
            Item {
                objectName: "feedbackFormSlot"

                SettingsPage {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    anchors.topMargin: 16
                    file: Qt.resolvedUrl("FeedbackForm.qml")
                    initialProperties: ({})
                    isCurrent: AppModel.settings.selectedTab === 3
                    othersWanted: view.otherPagesWanted
                }
            }
            SettingsPage {
                id: updatesPage
                file: Qt.resolvedUrl("UpdateSettingsTab.qml")
                initialProperties: ({objectName: "updatesTab", updates: ApplicationUpdateManager})
                isCurrent: AppModel.settings.selectedTab === 4
                othersWanted: view.otherPagesWanted
            }
            SettingsPage {
                file: Qt.resolvedUrl("UninstallSettingsTab.qml")
                initialProperties: ({objectName: "uninstallTab", controller: windowController})
                isCurrent: AppModel.settings.selectedTab === 5
                othersWanted: view.otherPagesWanted
            }
        }
    }
    Connections {
        target: updatesPage.item as UpdateSettingsTab
        function onCheckRequested() {
            windowController.checkForUpdates()
        }
    }

    // The confirmation of the uninstall tab's two actions; closing it in any way clears the
    // pending action, and only its destructive button performs it.
    Dialog {
        id: removalConfirmation
        objectName: "removalConfirmation"

        readonly property string action: windowController.pendingRemoval
        readonly property bool isApplication: removalConfirmation.action === "application"

        function confirm() {
            const action = removalConfirmation.action
            removalConfirmation.close()
            windowController.performRemoval(action)
        }

        title: removalConfirmation.isApplication ? "完全卸载 tavik？" : "删除所有已下载模型？"
        modal: true
        anchors.centerIn: parent
        width: 380
        closePolicy: Popup.CloseOnEscape
        onActionChanged: removalConfirmation.action.length > 0 ? removalConfirmation.open() : removalConfirmation.close()
        onClosed: windowController.pendingRemoval = ""

        padding: 16
        background: Rectangle {
            radius: Theme.radius
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
        }
        header: Label {
            objectName: "removalConfirmationTitle"
            leftPadding: 16
            rightPadding: 16
            topPadding: 16
            text: removalConfirmation.title
            color: Theme.ink
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyFontSize
            font.weight: Font.DemiBold
        }
        contentItem: Label {
            objectName: "removalConfirmationMessage"
            text: !removalConfirmation.isApplication ? "删除后需要重新下载模型，才能再次使用本地 MLX。"
                  : windowController.installationNote !== "" ? windowController.installationNote
                  : "此操作会永久删除本地模型、会议数据、日志、设置和 API Key，把 tavik.app 移入废纸篓，然后退出应用。"
            color: Theme.ink
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyFontSize
        }
        footer: RowLayout {
            spacing: 8

            Item {
                Layout.fillWidth: true
            }
            SettingsButton {
                objectName: "removalCancel"
                Layout.bottomMargin: 16
                text: "取消"
                onClicked: removalConfirmation.close()
            }
            SettingsButton {
                objectName: "removalConfirm"
                Layout.bottomMargin: 16
                Layout.rightMargin: 16
                text: removalConfirmation.isApplication ? "完全卸载" : "删除模型"
                prominent: true
                destructive: true
                onClicked: removalConfirmation.confirm()
            }
        }
    }
}
