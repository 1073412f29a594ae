pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic

// A single-line field with a rounded border, in the window's colours.
TextField {
    id: field

    leftPadding: 8
    rightPadding: 8
    topPadding: 5
    bottomPadding: 5
    selectByMouse: true
    horizontalAlignment: TextInput.AlignLeft
    color: Theme.ink
    placeholderTextColor: Theme.colors.tertiaryLabel
    selectionColor: Theme.accent
    selectedTextColor: "white"
    opacity: field.enabled ? 1 : 0.5
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodyFontSize
    Accessible.name: field.placeholderText

    background: Rectangle {
        implicitHeight: 28
        implicitWidth: 200
        radius: 6
        color: Theme.canvas
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.accent : Theme.border
    }
}
