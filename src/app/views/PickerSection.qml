pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views

// One group of the application picker; nothing at all, not even its title, when it is empty.
Column {
    id: section

    property string title
    property var apps: []

    signal selected(int appID)

    visible: section.apps.length > 0

    Text {
        objectName: "sectionTitle"
        leftPadding: 14
        rightPadding: 14
        topPadding: 10
        bottomPadding: 4
        text: section.title
        color: Theme.colors.secondaryLabel
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionFontSize
        font.weight: Font.DemiBold
    }
    Repeater {
        model: section.apps

        CaptureApplicationRow {
            required property var modelData
            objectName: "pickerRow"
            width: section.width
            app: modelData
            onClicked: section.selected(modelData.id)
        }
    }
}
