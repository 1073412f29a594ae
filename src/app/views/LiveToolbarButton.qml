pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views
import QtQuick.Controls.Basic

// An icon button of the live toolbar: a 16-pixel symbol in a 24-pixel square that is all hit
// area, with its help text and spoken name and value. `look` comes from LiveStageRules.buttonLook.
WorkspaceButton {
    id: button

    property var look: ({})

    implicitWidth: 24
    implicitHeight: 24
    Accessible.name: button.look.accessibleName ?? ""
    Accessible.description: button.look.accessibleValue ?? ""

    // A tooltip of its own: the shared attached one keeps the text it had when its delay began, so
    // a click during the delay left the old state's help up.
    ToolTip {
        objectName: "liveToolbarButtonHelp"
        visible: button.hovered && text.length > 0
        delay: 600
        text: button.look.help ?? ""
    }

    contentItem: Item {
        SymbolIcon {
            objectName: "liveToolbarButtonSymbol"
            anchors.centerIn: parent
            width: 16
            height: 16
            name: button.look.symbol ?? ""
            color: LivePalette.tint(button.look.tint ?? "white", button.look.opacity ?? 1)
        }
    }
}
