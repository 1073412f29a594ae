pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The 服务 tab: local or remote backend, the remote address, key and route on drafts that only
// the save button stores, and the backend's state.
SettingsForm {
    id: tab

    required property SettingsWindowController controller
    readonly property bool canEdit: tab.controller.canEditConnectionSettings
    readonly property bool isRemote: tab.controller.backendLocation === "remote"
    readonly property var status: tab.controller.connectionStatus

    SettingsRow {
        label: "运行位置"

        WorkspaceSegmentedControl {
            objectName: "backendLocationPicker"
            Layout.preferredWidth: 200
            implicitHeight: 32
            itemHeight: 24
            options: ["local", "remote"]
            labels: ({local: "本地", remote: "远程"})
            selection: tab.controller.backendLocation
            enabled: tab.controller.isLocationEditable
            opacity: enabled ? 1 : 0.5
            Accessible.name: "运行位置"
            onActivated: option => tab.controller.backendLocation = option
        }
        Item {
            Layout.fillWidth: true
        }
    }

    SettingsSection {
        objectName: "remoteBackendSection"
        visible: tab.isRemote
        title: "远程后端"

        SettingsRow {
            label: "后端地址"

            SettingsTextField {
                objectName: "serverURLField"
                Layout.fillWidth: true
                text: tab.controller.serverURLText
                placeholderText: "https://backend.example.com"
                enabled: tab.canEdit
                Accessible.name: "后端地址"
                onTextEdited: tab.controller.serverURLText = text
            }
        }
        SettingsRow {
            label: "API Key"

            SettingsTextField {
                objectName: "apiKeyField"
                Layout.fillWidth: true
                text: tab.controller.apiKey
                echoMode: tab.controller.isAPIKeyVisible ? TextInput.Normal : TextInput.Password
                placeholderText: SettingsRules.apiKeyPrompt
                enabled: tab.canEdit
                Accessible.name: "API Key"
                onTextEdited: tab.controller.apiKey = text
            }
            // Stays usable while editing is locked: looking at the key changes nothing.
            WorkspaceButton {
                id: visibilityButton
                objectName: "apiKeyVisibilityButton"
                readonly property string help: tab.controller.isAPIKeyVisible ? "隐藏 API Key" : "显示 API Key"
                Layout.alignment: Qt.AlignVCenter
                text: visibilityButton.help
                Accessible.name: visibilityButton.help
                ToolTip.visible: visibilityButton.hovered
                ToolTip.text: visibilityButton.help
                ToolTip.delay: 500
                onClicked: tab.controller.isAPIKeyVisible = !tab.controller.isAPIKeyVisible
                contentItem: SymbolIcon {
                    implicitWidth: 18
                    implicitHeight: 18
                    name: tab.controller.isAPIKeyVisible ? "eye.slash" : "eye"
                    color: Theme.colors.mutedInk
                }
            }
        }
        SettingsRow {
            label: "网络路由"

            WorkspaceSegmentedControl {
                objectName: "networkRoutePicker"
                Layout.preferredWidth: 220
                implicitHeight: 32
                itemHeight: 24
                options: ["direct", "system"]
                labels: ({direct: "直连", system: "跟随系统"})
                selection: tab.controller.networkRoute
                enabled: tab.canEdit
                opacity: enabled ? 1 : 0.5
                Accessible.name: "网络路由"
                onActivated: option => tab.controller.networkRoute = option
            }
            Item {
                Layout.fillWidth: true
            }
        }
        NoticeView {
            objectName: "plaintextWarning"
            Layout.fillWidth: true
            notice: tab.controller.isRemotePlaintextDraft
                    ? {level: "warning", message: "远程 HTTP 不会加密 API Key、音频或字幕；仅在可信网络中使用"} : null
        }
        RowLayout {
            Layout.fillWidth: true

            Item {
                Layout.fillWidth: true
            }
            SettingsButton {
                objectName: "saveConnectionButton"
                text: "保存并检查"
                symbol: "checkmark.circle"
                prominent: true
                enabled: tab.canEdit
                onClicked: tab.controller.saveConnection()
            }
        }
    }

    // The local runtime's model and runtime sections ("本地模型", "本地 MLX").
    ColumnLayout {
        objectName: "localServiceSlot"
        Layout.fillWidth: true
        visible: !tab.isRemote

        LocalServiceSection {
            controller: tab.controller
        }
    }

    SettingsRow {
        label: "连接状态"

        Item {
            objectName: "connectionStatus"
            Layout.fillWidth: true
            implicitHeight: Math.max(16, statusRow.implicitHeight)

            SmallSpinner {
                objectName: "connectionStatusSpinner"
                anchors.verticalCenter: parent.verticalCenter
                visible: tab.status.indicator === "spinner"
            }
            Row {
                id: statusRow
                readonly property color tint: tab.status.indicator === "green" ? Theme.colors.green
                                              : tab.status.indicator === "orange" ? Theme.colors.orange
                                              : Theme.colors.red
                anchors.verticalCenter: parent.verticalCenter
                visible: tab.status.indicator !== "spinner"
                spacing: 5

                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    name: tab.status.symbol ?? ""
                    color: statusRow.tint
                }
                Text {
                    objectName: "connectionStatusLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: tab.status.label ?? ""
                    color: statusRow.tint
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyFontSize
                }
            }
        }
    }

    // Below the local section these lie under the tab's lower edge: a notice that comes is
    // scrolled into view.
    NoticeView {
        id: lockedWarning
        objectName: "connectionLockedWarning"
        Layout.fillWidth: true
        notice: tab.canEdit ? null : {level: "warning", message: "结束当前会议并返回开始页后才能切换后端"}
        onHasNoticeChanged: if (lockedWarning.hasNotice) tab.reveal(lockedWarning)
    }
    NoticeView {
        id: connectionNotice
        objectName: "connectionNotice"
        Layout.fillWidth: true
        notice: tab.controller.connectionNotice
        onNoticeChanged: if (connectionNotice.hasNotice) tab.reveal(connectionNotice)
    }
}
