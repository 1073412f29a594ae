pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The 服务 tab's remote backend: address, key and route on the window's drafts, which only the
// save button stores.
SettingsSection {
    id: section
    objectName: "remoteBackendSection"

    required property SettingsWindowController controller
    readonly property bool canEdit: section.controller.canEditConnectionSettings

    title: "远程后端"

    SettingsRow {
        label: "后端地址"

        SettingsTextField {
            objectName: "serverURLField"
            Layout.fillWidth: true
            text: section.controller.serverURLText
            placeholderText: "https://backend.example.com"
            enabled: section.canEdit
            Accessible.name: "后端地址"
            onTextEdited: section.controller.serverURLText = text
        }
    }
    SettingsRow {
        label: "API Key"

        SettingsTextField {
            objectName: "apiKeyField"
            Layout.fillWidth: true
            text: section.controller.apiKey
            echoMode: section.controller.isAPIKeyVisible ? TextInput.Normal : TextInput.Password
            placeholderText: section.controller.connectionSaveBlocker !== "" ? section.controller.connectionSaveBlocker
                                                                              : SettingsRules.apiKeyPrompt
            enabled: section.canEdit
            Accessible.name: "API Key"
            onTextEdited: section.controller.apiKey = text
        }
        // Stays usable while editing is locked: looking at the key changes nothing.
        WorkspaceButton {
            id: visibilityButton
            objectName: "apiKeyVisibilityButton"
            readonly property string help: section.controller.isAPIKeyVisible ? "隐藏 API Key" : "显示 API Key"
            Layout.alignment: Qt.AlignVCenter
            text: visibilityButton.help
            Accessible.name: visibilityButton.help
            ToolTip.visible: visibilityButton.hovered
            ToolTip.text: visibilityButton.help
            ToolTip.delay: 500
            onClicked: section.controller.isAPIKeyVisible = !section.controller.isAPIKeyVisible
            contentItem: SymbolIcon {
                implicitWidth: 18
                implicitHeight: 18
                name: section.controller.isAPIKeyVisible ? "eye.slash" : "eye"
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
            selection: section.controller.networkRoute
            enabled: section.canEdit
            opacity: enabled ? 1 : 0.5
            Accessible.name: "网络路由"
            onActivated: option => section.controller.networkRoute = option
        }
        Item {
            Layout.fillWidth: true
        }
    }
    NoticeView {
        objectName: "plaintextWarning"
        Layout.fillWidth: true
        notice: section.controller.isRemotePlaintextDraft
                ? NoticeRules.warning("远程 HTTP 不会加密 API Key、音频或字幕；仅在可信网络中使用") : null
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
            enabled: section.canEdit && section.controller.connectionSaveBlocker === ""
            onClicked: section.controller.saveConnection()
        }
    }
}
