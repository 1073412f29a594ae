pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window

// The pinned caption panel: the live stage in a title-less window that floats above other windows
// on every desktop; it takes the keyboard only when clicked. The window bridge makes one for every pin,
// sizes and places it, and shows it.
Window {
    id: panel
    objectName: "floatingCaptionPanel"
    title: "tavik"
    color: "transparent"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint

    // Empty when the desktop lets the panel float; otherwise what it does not allow.
    property string desktopRestriction: ""
    readonly property LiveStage stage: liveStage

    LiveWindowFrameControls {
        anchors.fill: parent
        window: panel
    }

    LiveStage {
        id: liveStage
        anchors.fill: parent
    }

    // Where the desktop keeps the panel an ordinary window (Wayland), the panel says so.
    Text {
        objectName: "panelDesktopRestriction"
        visible: panel.desktopRestriction.length > 0
        text: panel.desktopRestriction
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 4 }
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        color: LivePalette.yellow
        font.family: Theme.fontFamily
        font.pixelSize: 11
    }
}
