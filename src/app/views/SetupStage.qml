pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App

// The start screen's place in the window; its pickers come with the setup screen.
Item {
    id: stage
    objectName: "setupStage"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: Theme.spacing

        Label {
            objectName: "setupTitle"
            text: "tavik"
            color: Theme.ink
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleFontSize
            font.bold: true
        }
        Label {
            objectName: "setupExperienceTitle"
            text: AppModel.setupExperienceTitle
            color: Theme.mutedInk
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyFontSize + 2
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
