pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tavik.Views

// One part of the summary: its title over its items, numbered from 1 when `numbered`.
ColumnLayout {
    id: section
    objectName: "summarySection"

    property string title
    property var items: []
    property bool numbered: false
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(section.dark)

    spacing: 10

    Text {
        objectName: "summarySectionTitle"
        Layout.fillWidth: true
        text: section.title
        color: section.colors.secondaryLabel
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    Repeater {
        // By position, so that equal texts are both shown.
        model: section.items.length

        RowLayout {
            id: itemRow
            required property int index
            Layout.fillWidth: true
            spacing: 10

            Rectangle {
                objectName: "summaryItemBadge"
                visible: section.numbered
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                implicitWidth: 18
                implicitHeight: 18
                radius: 9
                color: Qt.rgba(section.colors.mutedInk.r, section.colors.mutedInk.g, section.colors.mutedInk.b, 0.1)

                Text {
                    objectName: "summaryItemNumber"
                    anchors.centerIn: parent
                    text: String(itemRow.index + 1)
                    color: section.colors.secondaryLabel
                    font.family: Theme.fontFamily
                    font.pixelSize: 10
                    font.bold: true
                }
            }
            ReviewSelectableText {
                objectName: "summaryItemText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                dark: section.dark
                text: section.items[itemRow.index] ?? ""
                font.pixelSize: section.numbered ? 14 : 16
            }
        }
    }
}
