pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The feedback tab: a short description, pasted screenshots, the log toggle and the send button,
// with the outcome as a notice below. The state is the form object's, which lives as long as this
// form, that is as long as the settings window.
Item {
    id: feedbackForm
    objectName: "feedbackForm"

    property FeedbackFormController form: FeedbackFormController {}

    readonly property color quaternary: Theme.isDark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)

    // With pasted screenshots and a notice the form is taller than the settings window: it scrolls.
    SettingsForm {
        objectName: "feedbackScroll"
        anchors.fill: parent
        rowsInset: 8
        rowsTop: 12
        rowSpacing: 8

        Text {
            text: "意见/反馈"
            color: Theme.colors.secondaryLabel
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutFontSize
            font.weight: Font.DemiBold
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight + 20
            radius: Theme.radius
            color: Theme.surface
            border.color: Theme.border
            border.width: 1

            ColumnLayout {
                id: rows
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 150
                    Layout.minimumHeight: 150
                    radius: 6
                    color: "transparent"
                    border.color: feedbackForm.quaternary
                    border.width: 1

                    ScrollView {
                        anchors.fill: parent
                        anchors.margins: 1

                        TextArea {
                            id: editor
                            objectName: "feedbackEditor"
                            text: feedbackForm.form.description
                            wrapMode: TextEdit.Wrap
                            color: Theme.ink
                            font.family: Theme.fontFamily
                            font.pixelSize: 18
                            background: null
                            onTextChanged: {
                                if (editor.text !== feedbackForm.form.description)
                                    feedbackForm.form.description = editor.text
                            }
                            // An image on the clipboard goes to the images; text pastes as usual.
                            Keys.onPressed: event => {
                                if (event.matches(StandardKey.Paste) && feedbackForm.form.pasteFromClipboard())
                                    event.accepted = true
                            }
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true

                    Text {
                        text: "最多 100 字"
                        color: Theme.colors.secondaryLabel
                        font.family: "monospace"
                        font.pixelSize: Theme.captionFontSize
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "feedbackCharacterCount"
                        text: feedbackForm.form.characterCountText
                        color: Theme.colors.secondaryLabel
                        font.family: "monospace"
                        font.pixelSize: Theme.captionFontSize
                    }
                }
                Text {
                    text: "请描述遇到的问题或希望改进的地方"
                    color: Theme.colors.secondaryLabel
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionFontSize
                }

                ListView {
                    id: strip
                    objectName: "feedbackThumbnails"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 84
                    visible: feedbackForm.form.thumbnails.length > 0
                    orientation: ListView.Horizontal
                    spacing: 8
                    clip: true
                    model: feedbackForm.form.thumbnails
                    ScrollBar.horizontal: ScrollBar {
                        policy: ScrollBar.AlwaysOn
                    }

                    delegate: Item {
                        id: thumbnail
                        objectName: "feedbackThumbnail"
                        required property string modelData
                        required property int index
                        width: 100
                        height: strip.height

                        Image {
                            objectName: "feedbackThumbnailImage"
                            anchors.centerIn: parent
                            width: 100
                            height: 72
                            source: thumbnail.modelData
                            fillMode: Image.PreserveAspectFit
                            asynchronous: false
                        }
                        WorkspaceButton {
                            objectName: "feedbackRemoveImage"
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.topMargin: 4 + 3
                            anchors.rightMargin: 3
                            focusPolicy: Qt.NoFocus
                            onClicked: feedbackForm.form.removeImage(thumbnail.index)
                            contentItem: SymbolIcon {
                                implicitWidth: 16
                                implicitHeight: 16
                                name: "xmark.circle.fill"
                                color: "white"
                            }
                        }
                    }
                }

                Switch {
                    id: includeLogs
                    objectName: "feedbackIncludeLogs"
                    text: "同时上报日志"
                    font.family: Theme.fontFamily
                    checked: feedbackForm.form.includeLogs
                    onToggled: feedbackForm.form.includeLogs = checked

                    // The basic style's knob overhangs its track and turns black in the dark look.
                    indicator: Rectangle {
                        x: includeLogs.leftPadding
                        y: (includeLogs.height - height) / 2
                        implicitWidth: 32
                        implicitHeight: 18
                        radius: height / 2
                        color: includeLogs.checked ? Theme.accent : Theme.colors.chrome
                        border.color: includeLogs.checked ? Theme.accent : Theme.colors.border
                        opacity: includeLogs.enabled ? 1 : 0.5

                        Rectangle {
                            x: includeLogs.checked ? parent.width - width - 2 : 2
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            radius: 7
                            color: "white"
                            border.color: Qt.rgba(0, 0, 0, 0.15)
                        }
                    }
                }

                SettingsButton {
                    objectName: "feedbackSend"
                    text: "发送反馈"
                    symbol: "paperplane"
                    prominent: true
                    busy: feedbackForm.form.isSending
                    enabled: feedbackForm.form.canSend && !feedbackForm.form.isSending
                    onClicked: feedbackForm.form.send()

                    SmallSpinner {
                        objectName: "feedbackSendSpinner"
                        anchors.centerIn: parent
                        visible: feedbackForm.form.isSending
                        color: "white"
                    }
                }
            }
        }

        // Made only while there is a notice, so that the main window's own banner stays the one
        // its views find by name.
        Repeater {
            model: feedbackForm.form.notice ? [feedbackForm.form.notice] : []

            NoticeView {
                required property var modelData
                objectName: "feedbackNotice"
                Layout.fillWidth: true
                notice: modelData
            }
        }
    }
}
