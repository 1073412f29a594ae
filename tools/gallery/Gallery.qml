pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import Tavik.Views

// Every style token, control and stage component on one page, in the application's appearance.
Window {
    id: gallery
    width: 1180
    height: 900
    visible: true
    color: Theme.canvas
    title: "tavik gallery"

    component Caption: Text {
        color: Theme.mutedInk
        font.family: Theme.fontFamily
        font.pixelSize: 11
    }

    readonly property var icons: ["info.circle.fill", "exclamationmark.triangle.fill", "exclamationmark.triangle",
        "xmark.octagon.fill", "arrow.up.forward.app", "text.bubble", "doc.text", "doc.text.magnifyingglass",
        "arrow.clockwise", "pin.fill", "mic.fill", "mic.slash.fill", "play.fill", "pause.fill", "stop.fill", "xmark",
        "checkmark", "plus", "person.fill", "person.2", "person.2.fill", "gearshape.2", "square.and.arrow.up",
        "doc.on.doc", "trash", "clock", "chevron.up.chevron.down", "magnifyingglass", "waveform",
        "arrow.down.to.line.compact", "app.fill"]

    RowLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 24

        ColumnLayout {
            Layout.preferredWidth: 720
            Layout.alignment: Qt.AlignTop
            spacing: 14

            WorkspaceHeader {
                Layout.fillWidth: true
                eyebrow: "实时字幕"
                title: "开始一场会议，字幕和翻译会实时出现在这里"
                subtitle: "选择会议应用和麦克风，然后开始。"

                WorkspaceButton {
                    contentItem: Rectangle {
                        implicitWidth: 96
                        implicitHeight: 32
                        radius: Theme.radius
                        color: Theme.accent
                        Text {
                            anchors.centerIn: parent
                            text: "开始会议"
                            color: "white"
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }

            WorkspaceSegmentedControl {
                id: experience
                Layout.fillWidth: true
                options: ["captions", "meeting", "dictation"]
                selection: "meeting"
                labels: ({
                        "captions": "字幕模式",
                        "meeting": "会议模式",
                        "dictation": "听写模式"
                    })
                onActivated: option => experience.selection = option
            }

            WorkspaceRow {
                Layout.fillWidth: true
                height: 52
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        name: "mic.fill"
                        color: Theme.accent
                    }
                    Text {
                        text: "麦克风：内置麦克风"
                        color: Theme.ink
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                }
            }
            WorkspaceRow {
                Layout.fillWidth: true
                height: 44
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "会议应用：浏览器（Firefox）"
                    color: Theme.mutedInk
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                }
            }

            NoticeView {
                Layout.fillWidth: true
                notice: ({ "level": "info", "message": "正在连接到服务…" })
            }
            NoticeView {
                Layout.fillWidth: true
                notice: ({ "level": "warning", "message": "翻译延迟较高，字幕会稍后出现。这条提示较长，在窄的横幅里会折成两行，图标保持在第一行。" })
                actionTitle: "打开设置"
                action: () => {}
            }
            NoticeView {
                Layout.fillWidth: true
                notice: ({ "level": "error", "message": "无法连接到服务器" })
            }

            // The live window's dark backdrop with its forced-dark notices and captions.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: liveColumn.implicitHeight + 24
                radius: Theme.radius
                color: Qt.rgba(0.06, 0.07, 0.09, 0.92)

                ColumnLayout {
                    id: liveColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    NoticeView {
                        Layout.fillWidth: true
                        dark: true
                        notice: ({ "level": "info", "message": "麦克风已静音" })
                    }
                    NoticeView {
                        Layout.fillWidth: true
                        dark: true
                        notice: ({ "level": "warning", "message": "翻译暂时不可用" })
                    }
                    NoticeView {
                        Layout.fillWidth: true
                        dark: true
                        notice: ({ "level": "error", "message": "连接已断开，正在重连" })
                    }
                    ProgressiveCaptionText {
                        Layout.fillWidth: true
                        minimumHeight: 40
                        maximumLines: 2
                        outlined: true
                        targetText: "我们下周一上午十点开会，讨论第三季度的预算。"
                        color: "white"
                        font.family: Theme.fontFamily
                        font.pixelSize: 26
                        font.weight: Font.DemiBold
                    }
                    ProgressiveCaptionText {
                        Layout.fillWidth: true
                        minimumHeight: 28
                        maximumLines: 1
                        animatesReveal: false
                        targetText: "We will meet next Monday at ten to discuss the Q3 budget."
                        color: "#FFE066"
                        font.family: Theme.fontFamily
                        font.pixelSize: 18
                    }
                    ProgressiveCaptionText {
                        Layout.fillWidth: true
                        minimumHeight: 28
                        animatesReveal: false
                        targetText: "正在等待字幕…"
                        color: Qt.rgba(1, 1, 1, 0.6)
                        font.family: Theme.fontFamily
                        font.pixelSize: 18
                    }
                    RowLayout {
                        spacing: 16
                        LevelWaveform {
                            implicitWidth: 52
                            implicitHeight: 16
                            color: "#5AA9FF"
                            samples: [0.05, 0.2, 0.6, 0.9, 0.4, 0.7, 0.3, 0.1, 0.5, 0.8, 0.2, 0.05]
                        }
                        LevelWaveform {
                            implicitWidth: 52
                            implicitHeight: 16
                            color: "#7CD992"
                            samples: []
                        }
                        LevelWaveform {
                            implicitWidth: 208
                            implicitHeight: 64
                            color: "white"
                            samples: [0.05, 0.2, 0.6, 0.9, 0.4, 0.7, 0.3, 0.1, 0.5, 0.8, 0.2, 0.05]
                        }
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 12

            GridLayout {
                columns: 2
                columnSpacing: 10
                rowSpacing: 6

                Repeater {
                    model: [["canvas", Theme.canvas], ["chrome", Theme.chrome], ["surface", Theme.surface],
                        ["selectedSurface", Theme.selectedSurface], ["ink", Theme.ink],
                        ["mutedInk", Theme.mutedInk], ["accent", Theme.accent], ["border", Theme.border],
                        ["dictationSurface", Theme.dictationSurface], ["dictationAccent", Theme.dictationAccent]]

                    Row {
                        id: swatch
                        required property var modelData
                        spacing: 6
                        Rectangle {
                            width: 22
                            height: 22
                            radius: 4
                            color: swatch.modelData[1]
                            border.width: 1
                            border.color: Theme.border
                        }
                        Caption {
                            anchors.verticalCenter: parent.verticalCenter
                            text: swatch.modelData[0]
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 150
                radius: Theme.radius
                color: Theme.surface
                border.width: 1
                border.color: Theme.border
                EmptyStageView {
                    anchors.fill: parent
                    symbol: "text.bubble"
                    title: "会议结束后，转写内容会显示在这里"
                }
            }

            GridLayout {
                columns: 4
                columnSpacing: 8
                rowSpacing: 6

                Repeater {
                    model: gallery.icons

                    Row {
                        id: iconCell
                        required property string modelData
                        spacing: 4
                        SymbolIcon {
                            width: 24
                            height: 24
                            name: iconCell.modelData
                            color: Theme.ink
                        }
                        SymbolIcon {
                            anchors.bottom: parent.bottom
                            width: 14
                            height: 14
                            name: iconCell.modelData
                            color: Theme.accent
                        }
                        Caption {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 62
                            elide: Text.ElideRight
                            font.pixelSize: 8
                            text: iconCell.modelData
                        }
                    }
                }
            }
        }
    }
}
