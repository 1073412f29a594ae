pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App

// The 更新 tab: the running version and the self-update's state, drawn from the update manager
// alone; its two buttons start a manual check and the installation of the offered update.
SettingsForm {
    id: tab

    // The update manager, read by property name.
    required property var updates
    readonly property bool isChecking: tab.updates.isChecking ?? false
    readonly property bool isDownloading: tab.updates.isDownloading ?? false
    readonly property bool hasAvailableUpdate: tab.updates.hasAvailableUpdate ?? false
    readonly property var availableUpdate: tab.updates.availableUpdate ?? null
    readonly property real downloadProgress: tab.updates.downloadProgress ?? 0
    readonly property color secondary: Theme.colors.secondaryLabel
    // The install ends the process: only from the start screen, as the uninstall tab's buttons.
    readonly property string installRefusal: AppModel.updateInstallRefusal
    readonly property bool canInstall: tab.installRefusal === ""
    readonly property string administratorNote: tab.updates.administratorNote ?? ""

    signal checkRequested()

    SettingsSection {
        title: "应用更新"

        SettingsRow {
            label: "当前版本"

            Text {
                objectName: "currentVersionText"
                Layout.fillWidth: true
                text: SettingsRules.versionText(tab.updates.currentVersion ?? Qt.application.version,
                                                String(tab.updates.currentBuild ?? 0))
                color: Theme.ink
                font.family: LivePalette.monospaceFamily
                font.pixelSize: Theme.bodyFontSize
            }
        }
        SettingsRow {
            label: "状态"

            Text {
                objectName: "updateStatusText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: tab.updates.statusText ?? ""
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: tab.updates.hasErrorMessage ? Theme.colors.orange : tab.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyFontSize
            }
        }
        SettingsRow {
            objectName: "availableVersionRow"
            visible: tab.hasAvailableUpdate
            label: "可用版本"

            Text {
                objectName: "availableVersionText"
                Layout.fillWidth: true
                text: tab.hasAvailableUpdate
                      ? SettingsRules.versionText(tab.availableUpdate.version, tab.availableUpdate.build) : ""
                color: Theme.ink
                font.family: LivePalette.monospaceFamily
                font.pixelSize: Theme.bodyFontSize
            }
        }
        Text {
            objectName: "releaseNotesText"
            Layout.fillWidth: true
            visible: tab.hasAvailableUpdate
            text: tab.hasAvailableUpdate ? tab.availableUpdate.releaseNotes : ""
            wrapMode: Text.Wrap
            color: tab.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionFontSize + 1
        }
        RowLayout {
            visible: tab.hasAvailableUpdate

            SettingsButton {
                objectName: "installUpdateButton"
                text: "立即更新"
                symbol: "arrow.down.circle"
                enabled: !tab.isChecking && !tab.isDownloading && tab.canInstall
                onClicked: tab.updates.requestInstall(tab.availableUpdate, "settings")
            }
            Item {
                Layout.fillWidth: true
            }
        }
        Text {
            objectName: "installNoteText"
            Layout.fillWidth: true
            visible: tab.hasAvailableUpdate && text !== ""
            text: tab.canInstall ? tab.administratorNote : tab.installRefusal
            wrapMode: Text.Wrap
            color: tab.canInstall ? tab.secondary : Theme.colors.orange
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionFontSize + 1
        }
        ColumnLayout {
            objectName: "downloadProgressBlock"
            Layout.fillWidth: true
            Layout.minimumHeight: 52
            Layout.topMargin: 8
            visible: tab.isDownloading
            spacing: 7

            RowLayout {
                Layout.fillWidth: true

                Text {
                    text: "下载进度"
                    color: Theme.ink
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyFontSize
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "downloadPercentText"
                    text: SettingsRules.downloadPercentText(tab.downloadProgress)
                    color: tab.secondary
                    font.family: LivePalette.monospaceFamily
                    font.pixelSize: Theme.bodyFontSize
                }
            }
            ProgressBar {
                id: progressBar
                objectName: "downloadProgressBar"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: tab.downloadProgress

                background: Rectangle {
                    implicitHeight: 6
                    radius: 3
                    color: Theme.colors.chrome
                }
                contentItem: Item {
                    implicitHeight: 6

                    Rectangle {
                        width: progressBar.visualPosition * parent.width
                        height: parent.height
                        radius: 3
                        color: Theme.accent
                    }
                }
            }
            Text {
                objectName: "downloadBytesText"
                text: SettingsRules.byteCountText(tab.updates.downloadedBytes ?? 0, tab.updates.downloadTotalBytes ?? 0)
                color: tab.secondary
                font.family: LivePalette.monospaceFamily
                font.pixelSize: Theme.captionFontSize
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true

        Item {
            Layout.fillWidth: true
        }
        SettingsButton {
            objectName: "checkForUpdatesButton"
            text: "检查更新"
            symbol: "arrow.clockwise"
            enabled: !tab.isDownloading
            onClicked: tab.checkRequested()
        }
    }
    Text {
        objectName: "updateFootnote"
        Layout.fillWidth: true
        text: "更新包会在下载后校验签名和完整性，验证通过后才会安装。"
        wrapMode: Text.Wrap
        color: tab.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionFontSize + 1
    }
}
