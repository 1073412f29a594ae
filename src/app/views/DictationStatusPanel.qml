pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Tavik.App
import Tavik.Views

// The status panel's window: the strip on a clear background, so that its rounded corners show.
Window {
    id: panel
    objectName: "dictationStatusPanel"

    required property DictationController controller

    width: 480
    height: 172
    color: "transparent"
    title: "听写"

    DictationStatusView {
        anchors.fill: parent
        controller: panel.controller
    }
}
