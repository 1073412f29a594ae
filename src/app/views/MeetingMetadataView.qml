pragma ComponentBehavior: Bound
import QtQuick
import Tavik.App
import Tavik.Views

// The row above the tabs: the meeting's duration and, for a generated summary, how reliably
// summaries succeeded lately and how long this one took. Laid out by anchors: the wrapping
// performance text would make a layout measure itself in a loop.
Item {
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

    implicitWidth: duration.implicitWidth + 16 + performance.implicitWidth
    implicitHeight: Math.max(duration.implicitHeight, performance.visible ? performance.height : 0)
    Accessible.role: Accessible.StaticText
    Accessible.name: row.accessibilityText

    Row {
        id: duration
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Accessible.ignored: true

        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5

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
            anchors.verticalCenter: parent.verticalCenter
            text: row.durationText
            color: row.colors.secondaryLabel
            font.family: "monospace"
            font.pixelSize: 13
        }
    }
    Text {
        id: performance
        objectName: "metadataPerformance"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        // At least 16 points apart from the duration.
        width: Math.max(0, Math.min(performance.implicitWidth, row.width - duration.width - 16))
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
