pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Tavik.App

// The settings window's content: the six tabs over the state they share. The tab shown is the
// stored selection, so that whoever opens the window can choose it first.
Item {
    id: view

    SettingsWindowController {
        id: windowController
        objectName: "settingsController"
        model: AppModel
        updates: ApplicationUpdateManager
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

            ConnectionSettingsTab {
                objectName: "connectionTab"
                controller: windowController
            }
            CaptionSettingsTab {
                objectName: "captionsTab"
            }
            // The dictation settings section of AppModel.dictation takes this place.
            Item {
                objectName: "dictationSettingsSlot"
            }
            // The feedback form takes this place, as it stands, without a form around it.
            Item {
                objectName: "feedbackFormSlot"
            }
            UpdateSettingsTab {
                objectName: "updatesTab"
                updates: ApplicationUpdateManager
                onCheckRequested: windowController.checkForUpdates()
            }
            // The uninstall tab takes this place.
            Item {
                objectName: "uninstallSlot"
            }
        }
    }
}
