pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views

// A labelled header action with its symbol: bordered, prominent (filled with the accent), or
// borderless.
WorkspaceButton {
    id: button

    property string symbol
    property bool prominent: false
    property bool borderless: false
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(button.dark)
    readonly property color foreground: button.prominent ? "white" : button.colors.ink

    implicitHeight: 28
    leftPadding: 10
    rightPadding: 10
    Accessible.role: Accessible.Button
    Accessible.name: button.text

    background: Rectangle {
        radius: 6
        color: button.prominent ? button.colors.accent
               : button.borderless ? (button.hovered ? button.colors.chrome : "transparent") : button.colors.surface
        border.width: button.prominent || button.borderless ? 0 : 1
        border.color: button.colors.border
        opacity: button.enabled ? 1 : 0.5
    }
    contentItem: Row {
        spacing: 5
        opacity: button.enabled ? 1 : 0.55

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 13
            implicitHeight: 13
            name: button.symbol
            color: button.foreground
        }
        Text {
            objectName: "buttonLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            color: button.foreground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyFontSize
            font.weight: Font.Medium
        }
    }
}
