pragma ComponentBehavior: Bound
import QtQuick
import Tavik.App
import Tavik.Views

// One group of the application picker; nothing at all, not even its title, when it is empty.
Column {
    id: section

    property string title
    property CaptureAppListModel apps: null

    signal selected(int appID)

    visible: rows.count > 0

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
        id: rows
        model: section.apps

        CaptureApplicationRow {
            id: row
            objectName: "pickerRow"
            width: section.width
            onClicked: section.selected(row.app.id)
        }
    }
}
