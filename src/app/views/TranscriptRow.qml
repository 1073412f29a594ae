pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// One transcript line of the review: speaker and start time on the left, the text and its
// translation on the right. A tap anywhere selects it for playback.
Item {
    id: row
    objectName: "transcriptRow"

    // The transcript's roles of this segment.
    required property int index
    required property string source
    required property string speaker
    required property string text
    required property string translation
    required property var start_ms
    property var segmentID: null
    property bool isSelected: false
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(row.dark)
    readonly property color speakerColor: row.source === "mic" ? row.colors.green : row.colors.blue
    readonly property string mainLine: ReviewRules.transcriptMainLine(row.text, row.translation)
    readonly property string translationLine: ReviewRules.transcriptTranslationLine(row.text, row.translation)

    signal selected()

    implicitHeight: columns.implicitHeight + 14

    Accessible.role: Accessible.Button
    Accessible.name: row.mainLine
    Accessible.description: "定位到此字幕的录音时间点"
    Accessible.onPressAction: row.selected()

    Rectangle {
        objectName: "transcriptRowBackground"
        anchors.fill: parent
        color: row.isSelected ? Qt.rgba(row.colors.accent.r, row.colors.accent.g, row.colors.accent.b, 0.1)
                              : "transparent"
    }
    TapHandler {
        onTapped: row.selected()
    }
    RowLayout {
        id: columns
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 7
        spacing: 16

        ColumnLayout {
            Layout.preferredWidth: 88
            Layout.maximumWidth: 88
            Layout.minimumWidth: 88
            Layout.alignment: Qt.AlignTop
            spacing: 4

            SpeakerLabelEditor {
                objectName: "speakerChip"
                Layout.maximumWidth: 88
                Layout.fillWidth: true
                segmentID: row.segmentID ?? 0
                source: row.source
                speaker: row.speaker
                color: row.speakerColor
                dark: row.dark
            }
            Text {
                objectName: "transcriptRowTime"
                text: ReviewRules.mediaTimeText(Number(row.start_ms))
                color: row.colors.tertiaryLabel
                font.family: "monospace"
                font.pixelSize: 10
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5

            ReviewSelectableText {
                objectName: "transcriptMainLine"
                Layout.fillWidth: true
                dark: row.dark
                text: row.mainLine
                font.pixelSize: 14
                onTapped: row.selected()
            }
            ReviewSelectableText {
                objectName: "transcriptTranslationLine"
                Layout.fillWidth: true
                visible: row.translationLine.length > 0
                dark: row.dark
                text: row.translationLine
                color: row.colors.secondaryLabel
                font.pixelSize: 12
                onTapped: row.selected()
            }
        }
    }
    // Drawn over the row's edge: it takes no space.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: row.colors.border
        opacity: 0.7
    }
}
