pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Tavik.App
import Tavik.Views

// The status panel's window: the strip on a clear background, so that its rounded corners show.
Window {
    id: panel
    objectName: "dictationStatusPanel"

    required property DictationController controller
    // Empty when the desktop lets the panel float without the keyboard focus; otherwise what it
    // does not allow.
    property string desktopRestriction: ""

    width: 480
    height: 172
    color: "transparent"
    title: "听写"

    DictationStatusView {
        anchors.fill: parent
        controller: panel.controller
    }

    // Where the desktop keeps the panel an ordinary window (Wayland), the panel says so.
    Text {
        objectName: "dictationPanelDesktopRestriction"
        visible: panel.desktopRestriction.length > 0
        text: panel.desktopRestriction
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 14; rightMargin: 14; bottomMargin: 3 }
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        color: LivePalette.yellow
        font.family: Theme.fontFamily
        font.pixelSize: 10
    }
}
