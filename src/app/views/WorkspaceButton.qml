pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T

// A button whose label draws itself: pressing shrinks it a little about its centre and dims it.
T.AbstractButton {
    id: control

    property bool reduceMotion: Theme.reduceMotion

    implicitWidth: control.implicitContentWidth + control.leftPadding + control.rightPadding
    implicitHeight: control.implicitContentHeight + control.topPadding + control.bottomPadding
    padding: 0
    background: null
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    scale: control.pressed && !control.reduceMotion ? 0.97 : 1.0
    opacity: control.pressed ? 0.78 : 1.0

    Behavior on scale {
        NumberAnimation {
            duration: control.reduceMotion ? 120 : 180
            easing.type: control.reduceMotion ? Easing.OutQuad : Easing.InOutQuad
        }
    }
    Behavior on opacity {
        NumberAnimation {
            duration: control.reduceMotion ? 120 : 180
            easing.type: control.reduceMotion ? Easing.OutQuad : Easing.InOutQuad
        }
    }
}
