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

    width: 390
    height: 260
    color: "transparent"
    title: "听写"

    DictationDraftView {
        anchors.fill: parent
        controller: panel.controller
    }
}
