pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tavik.Views

// A text button of the speaker editors: bordered, or filled with the accent when it is the
// prominent action; an optional symbol leads the text.
Button {
    id: button

    property bool prominent: false
    property string symbol: ""
    property color tint: button.prominent ? "white" : button.colors.ink
    property WorkspacePalette colors: Theme.colors

    font.family: Theme.fontFamily
    font.pixelSize: Theme.calloutFontSize
    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4

    contentItem: Row {
        spacing: 5
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.symbol.length > 0
            width: 12
            height: 12
            name: button.symbol
            color: button.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            color: button.tint
            font: button.font
        }
    }
    background: Rectangle {
        implicitHeight: 26
        implicitWidth: 56
        radius: 6
        color: button.prominent ? button.colors.accent : button.colors.surface
        border.width: button.prominent ? 0 : 1
        border.color: button.colors.border
        opacity: button.enabled ? (button.down ? 0.8 : 1) : 0.4
    }
}
