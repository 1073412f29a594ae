pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views
import Tavik.App

// A labelled level meter of the live toolbar: the label and the recent levels as a waveform.
Row {
    id: meter
    objectName: "liveActivityMeter"

    property string label
    // Straight into the waveform: a level a meter shows is written once, not copied through this row.
    property alias samples: waveform.samples
    readonly property alias level: waveform.latest
    property color color: "white"

    spacing: 7
    Accessible.role: Accessible.Indicator
    Accessible.name: meter.label + "音量"
    Accessible.description: LiveStageRules.meterAccessibilityValue(meter.level)

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: meter.label
        color: Qt.rgba(1, 1, 1, 0.62)
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: Font.Medium
        Accessible.ignored: true
    }
    LevelWaveform {
        id: waveform
        anchors.verticalCenter: parent.verticalCenter
        width: 52
        height: 16
        color: meter.color
    }
}
