pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Tavik.App
import Tavik.Views

// The dictation status strip: cancel, what the dictation is doing, pin and finish, then what was
// heard and what has been polished so far.
Rectangle {
    id: view
    objectName: "dictationStatusView"

    required property DictationController controller
    property color ink: Theme.dictationSurface
    // The controller may go before the strip while a window is torn down: bindings read it
    // through these, so the strip then shows nothing rather than failing.
    readonly property string phase: view.controller?.phase ?? ""
    readonly property bool isRecording: view.phase === "recording"
    readonly property var microphoneHistory: view.controller?.microphoneHistory ?? []
    readonly property bool isPinned: view.controller?.isStatusPanelPinned ?? false
    readonly property string raw: view.controller?.raw ?? ""
    readonly property string polished: view.controller?.polished ?? ""

    implicitWidth: 480
    implicitHeight: 172
    width: 480
    height: 172
    radius: 8
    color: view.ink
    border.width: 1
    border.color: Qt.rgba(Theme.dictationAccent.r, Theme.dictationAccent.g, Theme.dictationAccent.b, 0.28)

    // The panel has no frame: dragging its background moves it.
    DragHandler {
        target: null
        onActiveChanged: if (active && view.Window.window) view.Window.window.startSystemMove()
    }

    Column {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 8

        Row {
            id: header
            width: parent.width
            height: 34
            spacing: 10

            WorkspaceButton {
                id: cancelButton
                objectName: "dictationCancel"
                width: 34
                height: 34
                Accessible.name: "取消听写，未粘贴的文字将丢弃"
                ToolTip.text: "取消听写，未粘贴的文字将丢弃"
                ToolTip.visible: cancelButton.hovered
                onClicked: view.controller.cancel()
                contentItem: Rectangle {
                    radius: 17
                    color: Qt.rgba(1, 1, 1, cancelButton.hovered ? 0.27 : 0.17)
                    Behavior on color {
                        enabled: !Theme.reduceMotion
                        ColorAnimation { duration: 140; easing.type: Easing.OutQuad }
                    }
                    SymbolIcon {
                        anchors.centerIn: parent
                        width: 15
                        height: 15
                        name: "xmark"
                        color: "white"
                    }
                }
            }

            Item {
                objectName: "dictationStatusContent"
                width: header.width - 34 - 24 - 34 - 3 * header.spacing
                height: 34

                Row {
                    objectName: "dictationWaveform"
                    anchors.centerIn: parent
                    height: 30
                    spacing: 3
                    visible: view.isRecording
                    Accessible.role: Accessible.Indicator
                    Accessible.name: "正在录音"
                    Accessible.description: {
                        const levels = view.microphoneHistory
                        return "麦克风音量 " + Math.floor((levels.length > 0 ? levels[levels.length - 1] : 0) * 100) + "%"
                    }

                    Repeater {
                        model: 3
                        delegate: Rectangle {
                            anchors.verticalCenter: parent?.verticalCenter
                            width: 3
                            height: 3
                            radius: 1.5
                            color: Qt.rgba(1, 1, 1, 0.48)
                        }
                    }
                    Repeater {
                        id: bars
                        model: view.microphoneHistory
                        delegate: Rectangle {
                            required property int index
                            required property real modelData
                            objectName: "dictationBar"
                            anchors.verticalCenter: parent?.verticalCenter
                            width: 3
                            height: 25 * modelData + 3
                            radius: 1.5
                            color: index >= bars.count - 4 ? Theme.dictationAccent : "white"
                            Behavior on height {
                                enabled: !Theme.reduceMotion
                                NumberAnimation { duration: 80 }
                            }
                        }
                    }
                    Repeater {
                        model: 3
                        delegate: Rectangle {
                            anchors.verticalCenter: parent?.verticalCenter
                            width: 3
                            height: 3
                            radius: 1.5
                            color: Qt.rgba(1, 1, 1, 0.48)
                        }
                    }
                }

                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    visible: !view.isRecording

                    BusyIndicator {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        running: parent.visible
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: view.phase === "processing" ? "正在整理" : "正在连接"
                        color: "white"
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                }
            }

            WorkspaceButton {
                id: pinButton
                objectName: "dictationPin"
                width: 24
                height: 34
                readonly property bool pinned: view.isPinned
                Accessible.name: pinButton.pinned ? "取消跨应用置顶听写窗" : "跨应用置顶听写窗"
                Accessible.description: pinButton.pinned ? "已跨应用置顶" : "仅当前空间悬浮"
                ToolTip.text: pinButton.pinned ? "取消跨应用置顶" : "跨应用置顶听写窗"
                ToolTip.visible: pinButton.hovered
                onClicked: view.controller.toggleStatusPanelPin()
                contentItem: Item {
                    SymbolIcon {
                        objectName: "dictationPinIcon"
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        name: pinButton.pinned ? "pin.fill" : "pin"
                        color: "white"
                        opacity: pinButton.pinned ? 1 : 0.62
                    }
                }
            }

            WorkspaceButton {
                id: finishButton
                objectName: "dictationFinish"
                width: 34
                height: 34
                enabled: view.isRecording
                Accessible.name: "结束录音并粘贴剩余文字"
                ToolTip.text: "结束录音并粘贴剩余文字"
                ToolTip.visible: finishButton.hovered
                onClicked: view.controller.stopFromPanel()
                contentItem: Rectangle {
                    objectName: "dictationFinishLabel"
                    radius: 17
                    opacity: view.isRecording ? 1 : 0.6
                    color: finishButton.hovered ? Theme.dictationAccent : "white"
                    Behavior on color {
                        enabled: !Theme.reduceMotion
                        ColorAnimation { duration: 140; easing.type: Easing.OutQuad }
                    }
                    SymbolIcon {
                        anchors.centerIn: parent
                        width: 17
                        height: 17
                        name: "checkmark"
                        color: view.ink
                    }
                }
            }
        }

        Repeater {
            model: [
                { label: "听到", text: view.raw, empty: "等待声音", name: "dictationHeard" },
                { label: "整理", text: view.polished, empty: "等待整理", name: "dictationPolished" }
            ]
            delegate: Row {
                id: row
                required property var modelData
                width: header.width
                height: Math.max(46, transcript.implicitHeight)
                spacing: 9

                Label {
                    width: 28
                    text: row.modelData.label
                    color: Theme.dictationAccent
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
                Label {
                    id: transcript
                    objectName: row.modelData.name
                    width: row.width - 28 - row.spacing
                    readonly property bool isEmpty: row.modelData.text.length === 0
                    text: transcript.isEmpty ? row.modelData.empty : DictationPanelText.tail(row.modelData.text, 64)
                    Accessible.name: transcript.isEmpty ? row.modelData.empty : row.modelData.text
                    color: Qt.rgba(1, 1, 1, transcript.isEmpty ? 0.56 : 0.94)
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
        }
    }
}
