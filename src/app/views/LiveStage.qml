pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tavik.App

// The live captions' place in the window; the caption stage comes with its own work.
Rectangle {
    id: stage
    objectName: "liveStage"
    color: Qt.rgba(0, 0, 0, AppModel.sessionBackgroundOpacity)

    Label {
        anchors.centerIn: parent
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: AppModel.liveTranslation.length > 0 ? AppModel.liveTranslation : AppModel.liveSource
        color: "white"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleFontSize
    }
}
