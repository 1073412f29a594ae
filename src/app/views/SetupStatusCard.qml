pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tavik.App
import Tavik.Views

// The status of the service a start-screen experience needs: a spinner while it is checked, else
// a coloured dot and a word; then re-check and settings buttons, and under them what the user can
// do when the service is unavailable.
Column {
    id: card

    // A spinner until it is given.
    property statusContent status
    property string recheckTitle
    property string settingsTitle
    property bool recheckEnabled: true
    readonly property WorkspacePalette colors: Theme.colors
    readonly property string indicator: card.status.indicator
    readonly property string nextStep: card.status.nextStep

    signal recheck()
    signal openSettings()

    spacing: 4

    Row {
        id: statusLine
        anchors.right: parent.right
        spacing: 8

        Item {
            id: statusContent
            objectName: "statusContent"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: card.indicator === "spinner" ? spinner.width : statusRow.implicitWidth
            implicitHeight: Math.max(spinner.height, statusRow.implicitHeight)
            width: statusContent.implicitWidth
            height: statusContent.implicitHeight
            Accessible.name: card.status.accessibilityLabel
            ToolTip.visible: statusHover.hovered && card.status.help.length > 0
            ToolTip.text: card.status.help
            ToolTip.delay: 500

            HoverHandler {
                id: statusHover
            }
            SmallSpinner {
                id: spinner
                objectName: "statusSpinner"
                anchors.centerIn: parent
                visible: card.indicator === "spinner"
                width: 14
                height: 14
            }
            Row {
                id: statusRow
                anchors.verticalCenter: parent.verticalCenter
                visible: card.indicator !== "spinner"
                spacing: 6

                Rectangle {
                    objectName: "statusDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7
                    height: 7
                    radius: 3.5
                    color: card.indicator === "green" ? card.colors.green : card.indicator === "orange" ? card.colors.orange
                                                                                                : card.colors.red
                }
                Text {
                    objectName: "statusLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.status.label
                    color: card.colors.secondaryLabel
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
            }
        }
        WorkspaceButton {
            id: recheckButton
            objectName: "recheckButton"
            anchors.verticalCenter: parent.verticalCenter
            enabled: card.recheckEnabled
            text: card.recheckTitle
            Accessible.name: card.recheckTitle
            ToolTip.visible: recheckButton.hovered
            ToolTip.text: card.recheckTitle
            ToolTip.delay: 500
            onClicked: card.recheck()
            contentItem: SymbolIcon {
                implicitWidth: 14
                implicitHeight: 14
                name: "arrow.clockwise"
                color: card.colors.secondaryLabel
                opacity: recheckButton.enabled ? 1 : 0.4
            }
        }
        WorkspaceButton {
            id: settingsButton
            objectName: "settingsButton"
            anchors.verticalCenter: parent.verticalCenter
            text: card.settingsTitle
            Accessible.name: card.settingsTitle
            ToolTip.visible: settingsButton.hovered
            ToolTip.text: card.settingsTitle
            ToolTip.delay: 500
            onClicked: card.openSettings()
            contentItem: SymbolIcon {
                implicitWidth: 14
                implicitHeight: 14
                name: "gearshape"
                color: card.colors.secondaryLabel
            }
        }
    }
    Text {
        id: nextStepText
        objectName: "statusNextStep"
        anchors.right: parent.right
        // One line: it is short, and a word left alone on a second line reads badly.
        width: Math.max(statusLine.width, nextStepText.implicitWidth)
        visible: card.nextStep.length > 0
        text: card.nextStep
        color: card.colors.secondaryLabel
        horizontalAlignment: Text.AlignRight
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: 11
    }
}
