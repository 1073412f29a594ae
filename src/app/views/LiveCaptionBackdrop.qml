pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views

// The live window's background: the dark fill, and over it black at the session's opacity. It
// needs a compositor to be see-through; without one the window is simply dark. Both layers are
// drawn as the one colour they blend to, so that every frame fills the window once, not twice.
Item {
    id: backdrop
    objectName: "liveCaptionBackdrop"

    property real blackOpacity: 0
    property real radius: 12

    readonly property real shade: Math.min(Math.max(backdrop.blackOpacity, 0), 1)
    readonly property color material: LivePalette.material
    // Black at `shade` over the material: what is left of the material's light, over the alpha of both.
    readonly property real alpha: backdrop.shade + backdrop.material.a * (1 - backdrop.shade)
    readonly property real light: backdrop.alpha > 0 ? backdrop.material.a * (1 - backdrop.shade) / backdrop.alpha : 0

    Accessible.ignored: true

    Rectangle {
        objectName: "liveCaptionBackdropFill"
        anchors.fill: parent
        radius: backdrop.radius
        color: Qt.rgba(backdrop.material.r * backdrop.light, backdrop.material.g * backdrop.light,
                       backdrop.material.b * backdrop.light, backdrop.alpha)
    }
}
