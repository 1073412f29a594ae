pragma ComponentBehavior: Bound
import QtQuick

// A bordered row of fixed height on the surface colour; its content sits 16 px inside and is cut
// at the row's edges, never growing it.
Rectangle {
    id: workspaceRow

    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(workspaceRow.dark)
    default property alias content: inset.data

    implicitHeight: 56
    implicitWidth: inset.childrenRect.width + 32
    color: workspaceRow.colors.surface
    radius: Theme.radius
    clip: true

    Item {
        id: inset
        objectName: "rowContent"
        anchors.fill: parent
        anchors.margins: 16
    }
    // The outline lies above the content, as a stroke drawn over it.
    Rectangle {
        objectName: "rowBorder"
        anchors.fill: parent
        color: "transparent"
        radius: Theme.radius
        border.width: 1
        border.color: workspaceRow.colors.border
    }
}
