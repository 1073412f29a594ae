pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts

// A titled group of rows on a rounded surface, as a grouped form draws it.
ColumnLayout {
    id: section

    property string title
    default property alias content: rows.data

    Layout.fillWidth: true
    spacing: 6

    Text {
        objectName: "sectionTitle"
        Layout.leftMargin: 4
        visible: section.title.length > 0
        text: section.title
        color: Theme.colors.mutedInk
        font.family: Theme.fontFamily
        font.pixelSize: Theme.calloutFontSize
        font.weight: Font.DemiBold
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight + 24
        radius: Theme.radius
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: rows
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 12
        }
    }
}
