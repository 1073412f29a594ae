pragma ComponentBehavior: Bound
import QtQuick

// A small activity spinner: eight dots fading around a circle, turning while visible.
Item {
    id: spinner

    property color color: Theme.colors.secondaryLabel

    implicitWidth: 16
    implicitHeight: 16

    Item {
        id: wheel
        anchors.fill: parent

        Repeater {
            model: 8

            Rectangle {
                required property int index
                readonly property real angle: index * Math.PI / 4
                width: Math.max(2, spinner.width / 7)
                height: width
                radius: width / 2
                color: spinner.color
                opacity: 1 - index / 9
                x: spinner.width / 2 + Math.cos(angle) * (spinner.width / 2 - width / 2) - width / 2
                y: spinner.height / 2 + Math.sin(angle) * (spinner.height / 2 - height / 2) - height / 2
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
