pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts

// A labelled row: the label in a 112 px column, the controls after it.
RowLayout {
    id: row

    property string label
    default property alias content: controls.data

    Layout.fillWidth: true
    spacing: 16

    Text {
        objectName: "rowLabel"
        Layout.preferredWidth: 112
        Layout.alignment: Qt.AlignVCenter
        text: row.label
        color: Theme.ink
        elide: Text.ElideRight
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyFontSize
    }
    RowLayout {
        id: controls
        Layout.fillWidth: true
        spacing: 8
    }
}
