pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App

// The settings window: its six tabs, bound to the stored tab selection. The tabs' contents come
// with the settings work.
Window {
    id: settingsWindow
    objectName: "settings"
    title: "设置"
    width: 560
    height: 540
    minimumWidth: 560
    maximumWidth: 560
    minimumHeight: 540
    maximumHeight: 540
    color: Theme.canvas

    function open() {
        settingsWindow.show()
        settingsWindow.raise()
        settingsWindow.requestActivate()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "settingsTabs"
            Layout.fillWidth: true
            // Two-way with the stored selection, written only on a real change.
            Component.onCompleted: tabs.currentIndex = AppModel.settings.selectedTab
            onCurrentIndexChanged: {
                if (AppModel.settings.selectedTab !== tabs.currentIndex)
                    AppModel.settings.selectedTab = tabs.currentIndex
            }

            Connections {
                target: AppModel.settings
                function onSelectedTabChanged() {
                    if (tabs.currentIndex !== AppModel.settings.selectedTab)
                        tabs.currentIndex = AppModel.settings.selectedTab
                }
            }

            Repeater {
                model: ["服务", "字幕", "听写", "意见/反馈", "更新", "卸载"]
                TabButton {
                    required property string modelData
                    text: modelData
                    font.family: Theme.fontFamily
                }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            DictationSettingsView {
                anchors.fill: parent
                visible: tabs.currentIndex === 2
                controller: AppModel.dictation
            }
        }
    }
}
