pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tavik.Views

// A symbol-only button of the speaker editor; its accessible name is also its tooltip.
WorkspaceButton {
    id: button

    property string symbol
    property color tint: Theme.colors.secondaryLabel

    implicitWidth: 20
    implicitHeight: 20
    ToolTip.visible: button.hovered
    ToolTip.text: button.Accessible.name
    ToolTip.delay: 600

    contentItem: SymbolIcon {
        implicitWidth: 14
        implicitHeight: 14
        name: button.symbol
        color: button.tint
    }
}
