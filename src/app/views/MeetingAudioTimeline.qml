pragma ComponentBehavior: Bound
import QtQuick
import Tavik.App
import Tavik.Views

// The recording as a seekable bar: progress, one tick per segment start, and the thumb. A press
// and every drag step report the position under the pointer.
Item {
    id: timeline
    objectName: "meetingAudioTimeline"

    property real positionMilliseconds: 0
    property real durationMilliseconds: 0
    // The transcript (a SegmentListModel).
    property var segments: null
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(timeline.dark)
    readonly property real barWidth: Math.max(timeline.width, 1)

    signal seek(real milliseconds)

    function millisecondsAt(x: real): real {
        return ReviewRules.timelineMilliseconds(x, timeline.barWidth, timeline.durationMilliseconds)
    }

    readonly property string accessibilityValue: ReviewRules.playbackAccessibilityValue(
                                                     timeline.positionMilliseconds, timeline.durationMilliseconds)

    implicitHeight: ReviewRules.timelineHeight
    // Qt 6.4's attached accessibility has no value: the position leads the description.
    Accessible.role: Accessible.Slider
    Accessible.name: "会议录音时间轴"
    Accessible.description: timeline.accessibilityValue + "，点击或拖动定位录音"

    Rectangle {
        objectName: "timelineTrack"
        anchors.verticalCenter: parent.verticalCenter
        width: timeline.barWidth
        height: 7
        radius: 3.5
        color: Qt.rgba(timeline.colors.ink.r, timeline.colors.ink.g, timeline.colors.ink.b, 0.12)
    }
    Rectangle {
        objectName: "timelineProgress"
        anchors.verticalCenter: parent.verticalCenter
        width: ReviewRules.timelineProgressWidth(timeline.positionMilliseconds, timeline.durationMilliseconds,
                                                 timeline.barWidth)
        height: 7
        radius: 3.5
        color: timeline.colors.accent
    }
    Repeater {
        model: timeline.segments

        Rectangle {
            required property var start_ms
            objectName: "timelineMarker"
            anchors.verticalCenter: parent.verticalCenter
            x: ReviewRules.timelineMarkerOffset(Number(start_ms), timeline.durationMilliseconds, timeline.barWidth)
            width: 1
            height: 9
            color: Qt.rgba(timeline.colors.ink.r, timeline.colors.ink.g, timeline.colors.ink.b, 0.24)
        }
    }
    Rectangle {
        objectName: "timelineThumb"
        anchors.verticalCenter: parent.verticalCenter
        x: ReviewRules.timelineThumbOffset(timeline.positionMilliseconds, timeline.durationMilliseconds,
                                           timeline.barWidth)
        width: ReviewRules.timelineThumbSize
        height: ReviewRules.timelineThumbSize
        radius: width / 2
        color: timeline.colors.accent
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.85)
    }
    MouseArea {
        objectName: "timelineSeekArea"
        anchors.fill: parent
        preventStealing: true
        onPressed: mouse => timeline.seek(timeline.millisecondsAt(mouse.x))
        onPositionChanged: mouse => {
            if (pressed)
                timeline.seek(timeline.millisecondsAt(mouse.x))
        }
    }
}
