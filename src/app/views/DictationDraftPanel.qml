pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Tavik.App
import Tavik.Views

// The draft window: a failed dictation's error and the text that was not pasted.
Window {
    id: panel
    objectName: "dictationDraftPanel"

    required property DictationController controller
    // Empty when the desktop lets the panel float without the keyboard focus; otherwise what it
    // does not allow.
    property string desktopRestriction: ""

    width: 390
    height: 260
    color: "transparent"
    title: "听写"

    DictationDraftView {
        anchors.fill: parent
        controller: panel.controller
        desktopRestriction: panel.desktopRestriction
    }
}
