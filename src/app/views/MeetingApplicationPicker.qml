pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The chosen meeting application, as a button that opens the list of capturable applications
// below it. It is handed the list, the choice and the loading flag, and reports a choice and a
// refresh request; it keeps no application data.
WorkspaceButton {
    id: picker
    objectName: "meetingApplicationPicker"

    property CaptureAppListModel apps: null
    property var selectedAppID: null
    property bool isRefreshing: false
    readonly property var selectedApp: selection.selectedApp
    readonly property bool hasSelection: picker.selectedApp !== null && picker.selectedApp !== undefined
    readonly property WorkspacePalette colors: Theme.colors
    readonly property alias popover: popover

    signal selected(int appID)
    signal refreshRequested()

    implicitHeight: Math.max(28, picker.implicitContentHeight)
    text: picker.hasSelection ? picker.selectedApp.name : "选择会议应用"
    Accessible.name: "会议应用"
    Accessible.description: picker.hasSelection ? picker.selectedApp.name : "未选择"
    ToolTip.visible: picker.hovered && !popover.visible
    ToolTip.text: "选择会议应用"
    ToolTip.delay: 500

    onClicked: {
        if (popover.visible)
            popover.dismiss()
        else if (Date.now() - popover.closedAt > 250)
            popover.present(picker)
    }

    CaptureAppPickerFilter {
        id: selection
        apps: picker.apps
        selectedAppID: picker.selectedAppID
    }

    contentItem: RowLayout {
        spacing: 12

        CaptureApplicationIcon {
            objectName: "pickerButtonIcon"
            app: picker.selectedApp
            size: 24
        }
        Text {
            objectName: "pickerButtonTitle"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: picker.text
            color: picker.hasSelection ? picker.colors.ink : picker.colors.secondaryLabel
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        SymbolIcon {
            Layout.leftMargin: 4
            implicitWidth: 12
            implicitHeight: 12
            name: "chevron.up.chevron.down"
            color: picker.colors.tertiaryLabel
        }
    }

    MeetingApplicationPickerPopover {
        id: popover
        apps: picker.apps
        selectedAppID: picker.selectedAppID
        isRefreshing: picker.isRefreshing
        onSelected: appID => {
            picker.selected(appID)
            popover.dismiss()
        }
        onRefreshRequested: picker.refreshRequested()
    }
}
