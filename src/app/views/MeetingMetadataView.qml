import QtQuick
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The row above the tabs: the meeting's duration and, for a generated summary, how reliably
// summaries succeeded lately and how long this one took.
RowLayout {
    id: row
    objectName: "meetingMetadataView"

    property real durationMilliseconds: 0
    // The wire form, or null.
    property var summaryMetrics: null
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(row.dark)
    readonly property string durationText: ReviewRules.mediaTimeText(row.durationMilliseconds)
    readonly property string performanceText: ReviewRules.performanceText(row.summaryMetrics)
    readonly property string accessibilityText: ReviewRules.metadataAccessibilityText(row.durationMilliseconds,
                                                                                       row.summaryMetrics)

    spacing: 10
    Accessible.role: Accessible.StaticText
    Accessible.name: row.accessibilityText

    Row {
        Layout.alignment: Qt.AlignVCenter
        spacing: 5
        Accessible.ignored: true

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 13
            implicitHeight: 13
            name: "clock"
            color: row.colors.secondaryLabel
        }
        Text {
            objectName: "metadataLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: "会议时长"
            color: row.colors.secondaryLabel
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
    }
    Text {
        objectName: "metadataDuration"
        Layout.alignment: Qt.AlignVCenter
        text: row.durationText
        color: row.colors.secondaryLabel
        font.family: "monospace"
        font.pixelSize: 13
        Accessible.ignored: true
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 16
    }
    Text {
        objectName: "metadataPerformance"
        Layout.alignment: Qt.AlignVCenter
        Layout.maximumWidth: row.width * 0.6
        visible: row.performanceText.length > 0
        text: row.performanceText
        color: row.colors.secondaryLabel
        font.family: Theme.fontFamily
        font.pixelSize: 13
        horizontalAlignment: Text.AlignRight
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}
