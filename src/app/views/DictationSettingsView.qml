pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tavik.App
import Tavik.Views

// The dictation tab: the current hot key, recording a new one by pressing it, or clearing it.
Item {
    id: view
    objectName: "dictationSettingsView"

    required property DictationController controller
    property bool recordingShortcut: false
    property string notice: ""
    // The controller may go before the section while a window is torn down: bindings read it
    // through these, which fall back to an idle section without a hot key.
    readonly property string errorMessage: view.controller?.errorMessage ?? ""
    readonly property string shortcutLabel: view.controller?.shortcutLabel ?? "未设置"
    readonly property bool isActive: view.controller?.isActive ?? false
    readonly property bool isShortcutChangePending: view.controller?.isShortcutChangePending ?? false
    readonly property string hotKeyMissingReason: view.controller?.hotKeyMissingReason ?? ""
    readonly property string toggleCommand: view.controller?.toggleCommand ?? ""
    readonly property string redLine: view.notice.length > 0 ? view.notice : view.errorMessage

    implicitWidth: 460
    implicitHeight: form.implicitHeight + 16

    // Key presses reach the section only while it records; then every one does.
    onRecordingShortcutChanged: {
        if (view.recordingShortcut)
            focusTurn.restart()
        else if (capture.activeFocus)
            capture.focus = false
    }

    // Through the desktop's portal a change holds only once the desktop answered: until then the
    // section keeps recording, and a refusal is shown like any other.
    Connections {
        target: view.controller
        function onShortcutChangeAnswered(error: string) {
            view.notice = error
            if (error.length === 0)
                view.recordingShortcut = false
        }
    }

    // The next turn of the event loop, once the button that started recording is done.
    Timer {
        id: focusTurn
        interval: 0
        onTriggered: {
            if (view.recordingShortcut)
                capture.forceActiveFocus()
        }
    }

    Column {
        id: form
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 8
        spacing: 8

        Label {
            text: "录音快捷键"
            color: Theme.mutedInk
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        Rectangle {
            width: parent.width
            height: 48
            radius: Theme.radius
            color: Theme.surface
            border.width: 1
            border.color: Theme.border

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                Label {
                    objectName: "dictationShortcutLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 130
                    text: view.shortcutLabel
                    color: Theme.ink
                    font.family: "monospace"
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
                SettingsButton {
                    objectName: "dictationShortcutRecord"
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.recordingShortcut ? "请按组合键…" : "设置快捷键"
                    enabled: !view.isActive && !view.isShortcutChangePending
                    focusPolicy: Qt.NoFocus
                    onClicked: {
                        view.recordingShortcut = true
                        view.notice = ""
                    }
                }
                SettingsButton {
                    objectName: "dictationShortcutClear"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: view.shortcutLabel !== "未设置"
                    text: "清除"
                    enabled: !view.isActive && !view.isShortcutChangePending
                    focusPolicy: Qt.NoFocus
                    onClicked: view.notice = view.controller.clearShortcut()
                }
            }
        }
        Label {
            objectName: "dictationShortcutPending"
            width: parent.width
            visible: view.isShortcutChangePending
            text: "正在等待桌面确认新的快捷键…"
            color: Theme.mutedInk
            font.family: Theme.fontFamily
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "dictationShortcutError"
            width: parent.width
            visible: view.redLine.length > 0
            text: view.redLine
            color: "red"
            font.family: Theme.fontFamily
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "dictationToggleCommand"
            width: parent.width
            visible: view.hotKeyMissingReason.length > 0
            text: "可以在桌面的快捷键设置中添加命令 " + view.toggleCommand
                  + "，用它开始或结束听写；开始界面的按钮也能开始和结束听写。"
            color: Theme.mutedInk
            font.family: Theme.fontFamily
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }

    Item {
        id: capture
        objectName: "dictationShortcutCapture"
        width: 1
        height: 1
        Keys.onPressed: event => {
            event.accepted = true
            if (!view.recordingShortcut || view.isShortcutChangePending)
                return
            // A modifier on its own is the start of a combination, not one.
            if ([Qt.Key_Control, Qt.Key_Alt, Qt.Key_Shift, Qt.Key_Meta, Qt.Key_Super_L, Qt.Key_Super_R,
                 Qt.Key_AltGr].includes(event.key))
                return
            if (event.key === Qt.Key_Escape) {
                view.recordingShortcut = false
                return
            }
            const error = view.controller.recordShortcut(event.key, event.modifiers, event.nativeScanCode)
            view.notice = error
            if (error.length === 0 && !view.isShortcutChangePending)
                view.recordingShortcut = false
        }
    }
}
