pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The 卸载 tab: the downloaded models and the two destructive actions, each asked for through
// the window's confirmation dialog (the controller's pendingRemoval).
SettingsForm {
    id: tab

    required property SettingsWindowController controller
    readonly property bool enabledActions: tab.controller.destructiveActionsEnabled

    SettingsSection {
        title: "本地模型"

        SettingsRow {
            label: "已下载"

            Text {
                objectName: "downloadedModelCountText"
                Layout.fillWidth: true
                text: tab.controller.downloadedModelCount + " 个模型"
                color: Theme.colors.secondaryLabel
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyFontSize
            }
        }
        RowLayout {
            SettingsButton {
                objectName: "removeModelsButton"
                text: "删除所有已下载模型"
                symbol: "trash"
                destructive: true
                enabled: tab.controller.downloadedModelCount > 0 && tab.enabledActions
                onClicked: tab.controller.pendingRemoval = "downloadedModels"
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }
    SettingsSection {
        title: "完全卸载"

        Text {
            objectName: "runtimeLocationText"
            Layout.fillWidth: true
            text: tab.controller.runtimeLocationText
            wrapMode: Text.Wrap
            color: Theme.colors.secondaryLabel
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionFontSize + 1
        }
        Text {
            Layout.fillWidth: true
            text: "完全卸载还会永久删除已下载模型、本地会议与音频、日志、设置和密钥环中的 API Key。"
            wrapMode: Text.Wrap
            color: Theme.colors.secondaryLabel
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionFontSize + 1
        }
        Text {
            objectName: "removedFoldersText"
            Layout.fillWidth: true
            text: tab.controller.removedFoldersText
            wrapMode: Text.WrapAnywhere
            color: Theme.colors.secondaryLabel
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionFontSize + 1
        }
        Text {
            objectName: "installationNoteText"
            Layout.fillWidth: true
            visible: text !== ""
            text: tab.controller.installationNote
            wrapMode: Text.Wrap
            color: Theme.colors.orange
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionFontSize + 1
        }
        RowLayout {
            SettingsButton {
                objectName: "uninstallButton"
                text: tab.controller.isRemovalInProgress ? "" : "完全卸载 tavik"
                symbol: tab.controller.isRemovalInProgress ? "" : "trash.slash"
                destructive: true
                enabled: tab.enabledActions
                onClicked: tab.controller.pendingRemoval = "application"

                SmallSpinner {
                    objectName: "uninstallSpinner"
                    anchors.centerIn: parent
                    visible: tab.controller.isRemovalInProgress
                }
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }
    NoticeView {
        objectName: "removalWarning"
        Layout.fillWidth: true
        notice: tab.controller.removalWarning.length > 0 ? NoticeRules.warning(tab.controller.removalWarning) : null
    }
    NoticeView {
        objectName: "removalNotice"
        Layout.fillWidth: true
        notice: tab.controller.removalNotice
    }
}
