pragma ComponentBehavior: Bound

import QtQuick
import Tavik.Views

// One tab of the settings window: its symbol above its title, tinted with the accent while chosen.
WorkspaceButton {
    id: tabButton

    property string symbol
    property bool isSelected: false
    readonly property color foreground: tabButton.isSelected ? Theme.accent : Theme.colors.mutedInk

    padding: 6
    Accessible.role: Accessible.PageTab
    Accessible.name: tabButton.text
    Accessible.selected: tabButton.isSelected

    background: Rectangle {
        radius: 6
        color: tabButton.isSelected ? Theme.colors.chrome : tabButton.hovered ? Theme.surface : "transparent"
    }
    contentItem: Column {
        spacing: 3

        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 20
            height: 20
            name: tabButton.symbol
            color: tabButton.foreground
        }
        Text {
            objectName: "tabTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: tabButton.text
            color: tabButton.foreground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutFontSize
        }
    }
}
