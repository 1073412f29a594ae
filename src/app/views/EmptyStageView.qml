pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views

// An empty area: a large faint symbol over a short title, centred.
Item {
    id: empty
    objectName: "emptyStageView"

    property string symbol
    property string title
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(empty.dark)

    implicitWidth: Math.max(symbolIcon.implicitWidth, titleText.implicitWidth)
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 10

        SymbolIcon {
            id: symbolIcon
            objectName: "emptyStageSymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: 28
            implicitHeight: 28
            name: empty.symbol
            color: empty.colors.tertiaryLabel
        }
        Text {
            id: titleText
            objectName: "emptyStageTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.title
            color: empty.colors.secondaryLabel
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutFontSize
        }
    }
}
