import QtQuick
import Tavik.Views

// The live window's background: the dark fill, and over it black at the session's opacity. It
// needs a compositor to be see-through; without one the window is simply dark.
Item {
    id: backdrop
    objectName: "liveCaptionBackdrop"

    property real blackOpacity: 0
    property real radius: 12

    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: backdrop.radius
        color: LivePalette.material
    }
    Rectangle {
        objectName: "liveCaptionBackdropShade"
        anchors.fill: parent
        radius: backdrop.radius
        color: Qt.rgba(0, 0, 0, Math.min(Math.max(backdrop.blackOpacity, 0), 1))
    }
}
