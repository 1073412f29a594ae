pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views

// Read-only text of the meeting record that the user can select and copy.
TextEdit {
    id: text

    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(text.dark)

    // A tap (no selection drag) on the text, which its owner may treat as a tap on itself: the
    // text takes the press, so handlers behind it never see it.
    signal tapped()

    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: text.colors.ink
    selectionColor: Qt.rgba(text.colors.accent.r, text.colors.accent.g, text.colors.accent.b, 0.35)
    selectedTextColor: text.colors.ink
    font.family: Theme.fontFamily
    Accessible.role: Accessible.StaticText
    Accessible.name: text.text

    TapHandler {
        onTapped: text.tapped()
    }
}
