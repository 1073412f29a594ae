pragma ComponentBehavior: Bound
import QtQuick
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
    readonly property connectionStatus status: tab.controller.connectionStatus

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

    // Choosing 远程 changes only the form: tavik keeps the local runtime until the save.
    NoticeView {
        objectName: "remoteChoiceNotice"
        Layout.fillWidth: true
        notice: tab.controller.isRemoteChoiceUnsaved
                ? NoticeRules.warning("仍在使用本地服务（连接状态为本地服务的）。点“保存并检查”后才会切换到远程服务。") : null
    }

    // Choosing 本地 neither: the status row below is the remote service's until the runtime runs.
    NoticeView {
        readonly property string action: tab.controller.localRuntimeController.localService.primaryTitle
        objectName: "localChoiceNotice"
        Layout.fillWidth: true
        notice: tab.controller.isLocalChoiceUnsaved
                ? NoticeRules.warning("仍在使用远程服务，下方的连接状态是远程服务的。"
                                      + (action.length > 0 ? "点“" + action + "”后" : "本地 MLX 启动后")
                                      + "才会切换到本地服务。") : null
    }

    // Only the location chosen is made with the tab: the other one's rows, though hidden, would
    // cost the window's first frame their scene nodes and glyphs. Once made, a section is kept.
    SettingsPage {
        Layout.fillWidth: true
        visible: tab.isRemote
        file: Qt.resolvedUrl("RemoteBackendSection.qml")
        initialProperties: ({controller: tab.controller})
        isCurrent: tab.isRemote
        othersWanted: false
    }

    // The local runtime's model and runtime sections ("本地模型", "本地 MLX").
    SettingsPage {
        objectName: "localServiceSlot"
        Layout.fillWidth: true
        visible: !tab.isRemote
        file: Qt.resolvedUrl("LocalServiceSection.qml")
        initialProperties: ({controller: tab.controller.localRuntimeController})
        isCurrent: !tab.isRemote
        othersWanted: false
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
                    name: tab.status.symbol
                    color: statusRow.tint
                }
                Text {
                    objectName: "connectionStatusLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: tab.status.label
                    color: statusRow.tint
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyFontSize
                }
            }
        }
    }

    // Below the local section these lie under the tab's lower edge: a notice scrolls itself into view.
    NoticeView {
        objectName: "connectionLockedWarning"
        Layout.fillWidth: true
        notice: tab.canEdit ? null : NoticeRules.warning("结束当前会议并返回开始页后才能切换后端")
    }
    NoticeView {
        objectName: "connectionNotice"
        Layout.fillWidth: true
        notice: tab.controller.connectionNotice
    }
}
