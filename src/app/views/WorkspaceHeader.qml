pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts

// The heading of a workspace screen: eyebrow, title and subtitle, with the screen's actions on
// the right. Long titles wrap rather than being cut.
Item {
    id: header

    property string eyebrow
    property string title
    property string subtitle
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(header.dark)
    default property alias actions: actionRow.data

    implicitWidth: Math.min(row.implicitWidth, Theme.contentWidth)
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        width: Math.min(header.width, Theme.contentWidth)
        spacing: 24

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 10

            Text {
                objectName: "headerEyebrow"
                Layout.fillWidth: true
                text: header.eyebrow
                color: header.colors.accent
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                objectName: "headerTitle"
                Layout.fillWidth: true
                text: header.title
                color: header.colors.ink
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2FontSize
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "headerSubtitle"
                Layout.fillWidth: true
                text: header.subtitle
                color: header.colors.mutedInk
                font.family: Theme.fontFamily
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }
        }
        Item {
            Layout.minimumWidth: 20
            Layout.preferredWidth: 20
        }
        Row {
            id: actionRow
            Layout.alignment: Qt.AlignTop
            spacing: 8
        }
    }
}
