pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App

// The review's place in the window (also while finishing); the review screen comes with its own work.
Item {
    id: stage
    objectName: "reviewStage"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: Theme.spacing

        Label {
            text: AppModel.finalizationStage
            visible: AppModel.phase === "finishing"
            color: Theme.mutedInk
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyFontSize
        }
        NoticeView {
            Layout.fillWidth: true
            notice: AppModel.notice
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
