pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views

// A state of the application picker's list: a faint symbol over a short message.
Column {
    id: state

    property string symbol
    property string message

    spacing: 8

    SymbolIcon {
        anchors.horizontalCenter: parent.horizontalCenter
        implicitWidth: 24
        implicitHeight: 24
        name: state.symbol
        color: Theme.colors.tertiaryLabel
    }
    Text {
        objectName: "stateMessage"
        anchors.horizontalCenter: parent.horizontalCenter
        text: state.message
        color: Theme.colors.secondaryLabel
        font.family: Theme.fontFamily
        font.pixelSize: Theme.calloutFontSize
    }
}
