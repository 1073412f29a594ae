pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The list of capturable applications, as a window of its own below the picker button: it is
// larger than the start window. Each opening starts with an empty search and the system
// processes hidden.
Window {
    id: popover
    objectName: "meetingApplicationPickerPopover"

    property CaptureAppListModel apps: null
    property var selectedAppID: null
    property bool isRefreshing: false
    readonly property WorkspacePalette colors: Theme.colors
    // When it last closed: a press on the picker button that closed it must not reopen it.
    property double closedAt: 0

    signal selected(int appID)
    signal refreshRequested()

    flags: Qt.Popup | Qt.FramelessWindowHint
    title: "选择会议应用"
    width: 360
    height: 420
    color: popover.colors.surface

    function present(anchor: Item) {
        const below = anchor.mapToGlobal(anchor.width / 2, anchor.height)
        WindowOpening.placeAt(popover, Qt.point(Math.round(below.x - popover.width / 2), Math.round(below.y + 6)))
        searchField.text = ""
        filter.showsSystemProcesses = false
        popover.show()
        popover.raise()
        popover.requestActivate()
        searchField.forceActiveFocus()
        console.info("meeting application picker shown apps=" + (popover.apps?.count ?? 0))
    }
    function dismiss() {
        if (!popover.visible)
            return
        // Closed from inside (a choice, Esc): the keyboard goes back to the window below, so that
        // Return starts there. Closed because another application took the focus: it stays there.
        const hadKeyboard = popover.active
        popover.close()
        if (hadKeyboard && popover.transientParent)
            popover.transientParent.requestActivate()
    }

    property bool wasActive: false
    onActiveChanged: {
        if (popover.active)
            popover.wasActive = true
        else if (popover.wasActive)
            popover.dismiss()
    }
    onVisibleChanged: {
        if (!popover.visible) {
            popover.wasActive = false
            popover.closedAt = Date.now()
        }
    }

    CaptureAppPickerFilter {
        id: filter
        objectName: "pickerFilter"
        apps: popover.apps
        selectedAppID: popover.selectedAppID
        isRefreshing: popover.isRefreshing
        searchText: searchField.text
    }

    Shortcut {
        sequence: "Esc"
        onActivated: popover.dismiss()
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: popover.colors.border
        z: 1
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            spacing: 12

            Text {
                objectName: "pickerTitle"
                text: "选择会议应用"
                color: popover.colors.ink
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyFontSize
                font.weight: Font.DemiBold
            }
            Item {
                Layout.fillWidth: true
            }
            SmallSpinner {
                objectName: "pickerRefreshing"
                visible: popover.isRefreshing
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                Accessible.name: "正在刷新会议应用"
            }
            WorkspaceButton {
                id: refreshButton
                objectName: "pickerRefresh"
                visible: !popover.isRefreshing
                text: "刷新会议应用"
                Accessible.name: "刷新会议应用"
                ToolTip.visible: refreshButton.hovered
                ToolTip.text: "刷新会议应用"
                ToolTip.delay: 500
                onClicked: popover.refreshRequested()
                contentItem: SymbolIcon {
                    implicitWidth: 14
                    implicitHeight: 14
                    name: "arrow.clockwise"
                    color: popover.colors.secondaryLabel
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: popover.colors.border
        }
        TextField {
            id: searchField
            objectName: "pickerSearch"
            Layout.fillWidth: true
            Layout.margins: 12
            placeholderText: "搜索应用"
            Accessible.name: "搜索会议应用"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyFontSize
            color: popover.colors.ink
            placeholderTextColor: popover.colors.secondaryLabel
            background: Rectangle {
                implicitHeight: 26
                radius: 5
                color: popover.colors.canvas
                border.width: searchField.activeFocus ? 2 : 1
                border.color: searchField.activeFocus ? popover.colors.accent : popover.colors.border
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: popover.colors.border
        }
        Item {
            objectName: "pickerResults"
            Layout.fillWidth: true
            Layout.fillHeight: true

            PickerStateContent {
                objectName: "pickerSearching"
                anchors.centerIn: parent
                visible: filter.results === "searching"
                symbol: "arrow.clockwise"
                message: "正在查找应用"
            }
            Column {
                anchors.centerIn: parent
                visible: filter.results === "onlySystem"
                spacing: 10

                PickerStateContent {
                    objectName: "pickerOnlySystem"
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: "gearshape.2"
                    message: "匹配项位于系统进程"
                }
                Button {
                    objectName: "pickerShowSystem"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "显示系统进程"
                    flat: true
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyFontSize
                    onClicked: filter.showsSystemProcesses = true
                }
            }
            PickerStateContent {
                objectName: "pickerNothingFound"
                anchors.centerIn: parent
                visible: filter.results === "nothingFound"
                symbol: "magnifyingglass"
                message: filter.nothingFoundMessage
            }
            ScrollView {
                id: scroller
                objectName: "pickerList"
                anchors.fill: parent
                visible: filter.results === "list"
                clip: true
                contentWidth: scroller.availableWidth
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                Column {
                    width: scroller.availableWidth
                    topPadding: 4
                    bottomPadding: 4

                    PickerSection {
                        objectName: "pickerSectionRecommended"
                        width: parent.width
                        title: "推荐"
                        apps: filter.recommended
                        onSelected: id => popover.selected(id)
                    }
                    PickerSection {
                        objectName: "pickerSectionOther"
                        width: parent.width
                        title: "其他应用"
                        apps: filter.other
                        onSelected: id => popover.selected(id)
                    }
                    PickerSection {
                        objectName: "pickerSectionSystem"
                        width: parent.width
                        title: "系统进程"
                        apps: filter.system
                        onSelected: id => popover.selected(id)
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: popover.colors.border
        }
        CheckBox {
            id: systemToggle
            objectName: "pickerSystemToggle"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            enabled: filter.systemMatchCount > 0
            checked: filter.showsSystemProcesses
            onToggled: filter.showsSystemProcesses = systemToggle.checked
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyFontSize
            text: "显示系统进程"
            leftPadding: 0
            rightPadding: 0
            indicator: Rectangle {
                x: 0
                y: (systemToggle.height - 14) / 2
                width: 14
                height: 14
                radius: 3
                color: systemToggle.checked ? popover.colors.accent : popover.colors.surface
                border.width: systemToggle.checked ? 0 : 1
                border.color: popover.colors.border
                opacity: systemToggle.enabled ? 1 : 0.45

                SymbolIcon {
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    visible: systemToggle.checked
                    name: "checkmark"
                    color: "white"
                }
            }
            contentItem: RowLayout {
                spacing: 8
                Item {
                    Layout.preferredWidth: 14
                }
                Text {
                    text: systemToggle.text
                    color: popover.colors.ink
                    opacity: systemToggle.enabled ? 1 : 0.45
                    font: systemToggle.font
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "pickerSystemCount"
                    text: String(filter.systemMatchCount)
                    color: popover.colors.tertiaryLabel
                    font.family: "monospace"
                    font.pixelSize: Theme.bodyFontSize
                }
            }
        }
    }
}
