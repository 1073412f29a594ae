pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts

// Equal segments on a rounded track; the selected one carries a highlight that slides from the old
// segment to the new. Pressing a segment emits `activated`; the owner stores the choice, which
// comes back through `selection`.
Rectangle {
    id: control

    property var options: []
    property var selection
    property real itemHeight: Theme.setupChoiceItemHeight
    // The text shown for each option, by option; an option without one shows itself.
    property var labels: ({})
    property bool dark: Theme.isDark
    property bool reduceMotion: Theme.reduceMotion
    readonly property WorkspacePalette colors: Theme.colorsFor(control.dark)
    readonly property int selectedIndex: control.options.indexOf(control.selection)

    signal activated(var option)

    // Only a change of selection slides the highlight; laying out the segments moves it at once.
    property bool isComplete: false
    Component.onCompleted: control.isComplete = true
    onSelectedIndexChanged: highlight.slides = control.isComplete

    implicitHeight: Theme.setupChoiceHeight
    implicitWidth: segments.implicitWidth + 8
    radius: Theme.radius
    color: Qt.rgba(control.colors.chrome.r, control.colors.chrome.g, control.colors.chrome.b, 0.66)
    border.width: 1
    border.color: control.colors.border
    clip: true

    Rectangle {
        id: highlight
        objectName: "segmentHighlight"
        // Reading count re-evaluates this once the segments exist.
        readonly property Item target: segmentRepeater.count > control.selectedIndex && control.selectedIndex >= 0
                                       ? segmentRepeater.itemAt(control.selectedIndex) : null
        visible: highlight.target !== null
        x: highlight.target ? segments.x + highlight.target.x : 0
        y: highlight.target ? segments.y + highlight.target.y : 0
        width: highlight.target ? highlight.target.width : 0
        height: highlight.target ? highlight.target.height : 0
        property bool slides: false
        radius: 9
        color: control.colors.selectedSurface

        Behavior on x {
            enabled: highlight.slides && !control.reduceMotion
            NumberAnimation {
                duration: 180
                easing.type: Easing.InOutQuad
                onStopped: highlight.slides = false
            }
        }
    }

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        Repeater {
            id: segmentRepeater
            model: control.options

            WorkspaceButton {
                id: segment
                required property var modelData
                required property int index
                readonly property bool isSelected: segment.index === control.selectedIndex

                objectName: "segment" + segment.index
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: control.itemHeight
                Layout.alignment: Qt.AlignVCenter
                reduceMotion: control.reduceMotion
                text: control.labels[segment.modelData] ?? String(segment.modelData)
                Accessible.role: Accessible.Button
                Accessible.name: segment.text
                Accessible.selected: segment.isSelected
                onClicked: control.activated(segment.modelData)

                contentItem: Text {
                    objectName: "segmentLabel"
                    text: segment.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: segment.isSelected ? control.colors.accent : control.colors.mutedInk
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
