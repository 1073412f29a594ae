pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The playback bar of the meeting's recording: play/pause, position and length, the selected
// segment's speaker, the timeline, and the model's playback error. It keeps no state.
Rectangle {
    id: bar
    objectName: "meetingPlaybackControls"

    // The player's state, the transcript with the row chosen for playback, and the model's
    // playback error (null without one).
    required property bool isPlaying
    required property real positionMilliseconds
    required property real durationMilliseconds
    required property SegmentListModel segments
    required property var selectedSegmentID
    required property var playbackError
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(bar.dark)
    // Read again whenever the selection or the transcript changes.
    readonly property string selectedSpeaker: bar.transcriptRevision >= 0
                                              ? ReviewRules.selectedSpeakerLabel(bar.segments, bar.selectedSegmentID)
                                              : ""
    readonly property var shownError: bar.playbackError ?? null
    property int transcriptRevision: 0

    signal toggle()
    signal seek(real milliseconds)

    implicitHeight: content.implicitHeight + 18
    radius: 8
    color: Qt.rgba(bar.colors.accent.r, bar.colors.accent.g, bar.colors.accent.b, 0.055)
    border.width: 1
    border.color: Qt.rgba(bar.colors.accent.r, bar.colors.accent.g, bar.colors.accent.b, 0.12)

    Connections {
        target: bar.segments
        ignoreUnknownSignals: true
        function onModelReset() {
            bar.transcriptRevision += 1
        }
        function onDataChanged() {
            bar.transcriptRevision += 1
        }
        function onRowsInserted() {
            bar.transcriptRevision += 1
        }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            WorkspaceButton {
                id: playButton
                objectName: "playbackButton"
                readonly property string help: bar.isPlaying ? "暂停回听" : "从当前时间点回听"
                implicitWidth: 30
                implicitHeight: 30
                enabled: bar.durationMilliseconds > 0
                Accessible.role: Accessible.Button
                Accessible.name: playButton.help
                onClicked: bar.toggle()
                // A tooltip of its own: the shared attached one keeps the text it had when its
                // delay began, so a click during the delay left the old state's help up.
                ToolTip {
                    objectName: "playbackHelp"
                    visible: playButton.hovered
                    delay: 500
                    text: playButton.help
                }
                background: Rectangle {
                    radius: 8
                    color: bar.colors.accent
                    opacity: playButton.enabled ? 1 : 0.45
                }
                contentItem: Item {
                    SymbolIcon {
                        objectName: "playbackSymbol"
                        anchors.centerIn: parent
                        implicitWidth: 13
                        implicitHeight: 13
                        name: bar.isPlaying ? "pause.fill" : "play.fill"
                        color: "white"
                    }
                }
            }
            Row {
                Layout.alignment: Qt.AlignVCenter
                spacing: 5

                Text {
                    objectName: "playbackPosition"
                    text: ReviewRules.mediaTimeText(bar.positionMilliseconds)
                    color: bar.colors.ink
                    font.family: "monospace"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
                Text {
                    text: "/"
                    color: bar.colors.tertiaryLabel
                    font.family: "monospace"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "playbackDuration"
                    text: ReviewRules.mediaTimeText(bar.durationMilliseconds)
                    color: bar.colors.secondaryLabel
                    font.family: "monospace"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
            Item {
                Layout.fillWidth: true
            }
            Rectangle {
                objectName: "playbackSpeaker"
                visible: bar.selectedSpeaker.length > 0
                implicitWidth: speakerLabel.implicitWidth + 16
                implicitHeight: speakerLabel.implicitHeight + 10
                radius: height / 2
                color: Qt.rgba(bar.colors.ink.r, bar.colors.ink.g, bar.colors.ink.b, 0.07)

                Row {
                    id: speakerLabel
                    anchors.centerIn: parent
                    spacing: 4

                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 11
                        implicitHeight: 11
                        name: "person.fill"
                        color: bar.colors.secondaryLabel
                    }
                    Text {
                        objectName: "playbackSpeakerText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: bar.selectedSpeaker
                        color: bar.colors.secondaryLabel
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                    }
                }
            }
        }
        MeetingAudioTimeline {
            Layout.fillWidth: true
            dark: bar.dark
            positionMilliseconds: bar.positionMilliseconds
            durationMilliseconds: bar.durationMilliseconds
            segments: bar.segments
            onSeek: milliseconds => bar.seek(milliseconds)
        }
        Row {
            objectName: "playbackError"
            visible: bar.shownError !== null
            Layout.fillWidth: true
            spacing: 5

            SymbolIcon {
                implicitWidth: 11
                implicitHeight: 11
                name: "exclamationmark.triangle.fill"
                color: bar.colors.red
            }
            Text {
                objectName: "playbackErrorText"
                width: content.width - 16
                text: bar.shownError ?? ""
                color: bar.colors.red
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
