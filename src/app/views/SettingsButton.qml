pragma ComponentBehavior: Bound

import QtQuick
import Tavik.Views

// A bordered push button of the settings window with an optional symbol; `prominent` fills it
// with the accent, `destructive` makes it red (its fill when prominent, else its label).
WorkspaceButton {
    id: button

    property string symbol
    property bool prominent: false
    property bool destructive: false
    // The label gives way (keeping its room) to a spinner the button's user lays over it.
    property bool busy: false
    readonly property WorkspacePalette colors: Theme.colors
    readonly property color foreground: button.prominent ? "white"
                                        : button.destructive ? button.colors.red : button.colors.ink

    leftPadding: 12
    rightPadding: 12
    topPadding: 5
    bottomPadding: 5
    opacity: !button.enabled ? 0.45 : button.pressed ? 0.78 : 1.0
    Accessible.role: Accessible.Button
    Accessible.name: button.text

    background: Rectangle {
        implicitHeight: 28
        radius: 6
        color: !button.prominent ? button.colors.surface
               : button.destructive ? button.colors.red : button.colors.accent
        border.width: button.prominent ? 0 : 1
        border.color: button.colors.border
    }
    contentItem: Row {
        spacing: 5
        opacity: button.busy ? 0 : 1

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.symbol.length > 0
            width: 14
            height: 14
            name: button.symbol
            color: button.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            color: button.foreground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyFontSize
            font.weight: button.prominent ? Font.DemiBold : Font.Normal
        }
    }
}
