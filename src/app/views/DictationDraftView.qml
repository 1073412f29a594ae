pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tavik.App
import Tavik.Views

// The draft card: what went wrong, and the text that did not reach the target, ready to copy.
Rectangle {
    id: view
    objectName: "dictationDraftView"

    required property DictationController controller
    property string copyError: ""
    // What the desktop does not let the window do (Wayland); empty where it floats without the focus.
    property string desktopRestriction: ""
    readonly property WorkspacePalette colors: Theme.colors
    // The controller may go before the card while a window is torn down: every binding reads it
    // guarded, so the card then shows nothing rather than failing.
    readonly property bool isRecording: view.controller?.phase === "recording"
    readonly property bool hasFailed: view.controller?.phase === "failed"
    readonly property string errorText: view.controller?.errorMessage ?? ""
    readonly property string noticeText: view.controller?.notice ?? ""
    // Read again whenever the texts, the phase or the pasted prefix may have moved.
    readonly property string recoveryText: {
        const controller = view.controller
        if (!controller)
            return ""
        controller.polished
        controller.raw
        controller.phase
        return controller.recoveryText()
    }
    readonly property bool hasPastedPrefix: {
        const controller = view.controller
        if (!controller)
            return false
        controller.polished
        controller.phase
        return controller.issuedPrefix().length > 0
    }

    implicitWidth: 390
    implicitHeight: 260
    radius: Theme.radius
    color: view.colors.surface
    border.width: 1
    border.color: view.colors.border

    Column {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 12

        Row {
            id: header
            width: parent.width
            height: 24
            spacing: 8

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                name: view.hasFailed ? "exclamationmark.triangle" : "waveform"
                color: view.hasFailed ? "orange" : view.colors.accent
            }
            Label {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                text: "听写"
                color: view.colors.ink
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Item {
                width: header.width - 16 - title.width - (finishButton.visible ? 24 + header.spacing : 0) - 24
                       - 3 * header.spacing
                height: 1
            }
            WorkspaceButton {
                id: finishButton
                objectName: "dictationDraftFinish"
                anchors.verticalCenter: parent.verticalCenter
                visible: view.isRecording
                width: 24
                height: 24
                Accessible.name: "结束录音并整理"
                ToolTip.text: "结束录音并整理"
                ToolTip.visible: finishButton.hovered
                onClicked: view.controller.stopFromPanel()
                contentItem: SymbolIcon {
                    name: "checkmark"
                    color: view.colors.ink
                }
            }
            WorkspaceButton {
                id: closeButton
                objectName: "dictationDraftClose"
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                Accessible.name: "关闭听写"
                ToolTip.text: "关闭听写"
                ToolTip.visible: closeButton.hovered
                onClicked: view.controller.cancel()
                contentItem: SymbolIcon {
                    name: "xmark"
                    color: view.colors.ink
                }
            }
        }

        Label {
            objectName: "dictationDraftState"
            width: parent.width
            // A copied final's word to paste it is no failure: not in red.
            text: view.errorText.length > 0 ? view.errorText
                  : view.noticeText.length > 0 ? view.noticeText : "正在听写"
            color: view.errorText.length > 0 ? "red" : view.colors.ink
            font.family: Theme.fontFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "dictationDraftDesktopRestriction"
            width: parent.width
            visible: view.desktopRestriction.length > 0
            text: view.desktopRestriction
            color: "orange"
            font.family: Theme.fontFamily
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "dictationDraftCopyError"
            width: parent.width
            visible: view.copyError.length > 0
            text: view.copyError
            color: "red"
            font.family: Theme.fontFamily
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "dictationDraftPastedNotice"
            width: parent.width
            visible: view.hasPastedPrefix
            text: "已发送的段落请在目标软件中确认；下方仅保留未发送的文字。"
            color: view.colors.mutedInk
            font.family: Theme.fontFamily
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        ScrollView {
            id: scroll
            width: parent.width
            height: Math.max(24, view.height - 36 - scroll.y - footer.height - 12)
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            TextEdit {
                objectName: "dictationDraftRecovery"
                width: scroll.availableWidth - 10
                text: view.recoveryText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: view.colors.ink
                selectionColor: view.colors.accent
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
        Item {
            id: footer
            width: parent.width
            height: 28
            ReviewActionButton {
                objectName: "dictationDraftCopy"
                anchors.right: parent.right
                visible: view.recoveryText.length > 0
                prominent: true
                symbol: "doc.on.doc"
                text: "复制未发送文字"
                onClicked: view.copyError = view.controller.copyResultFromPanel()
            }
        }
    }
}
