pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views

// An application's icon from its desktop entry, or a symbol when it has none: a gear pair for
// system processes, a plain tile otherwise (also when there is no application).
Item {
    id: icon

    // A captureApp, or null.
    property var app: null
    property real size: 24
    readonly property bool hasApp: icon.app !== null && icon.app !== undefined
    readonly property string fallbackSymbol: icon.hasApp && icon.app.category === "system" ? "gearshape.2" : "app.fill"
    readonly property bool showsApplicationIcon: applicationIcon.available

    implicitWidth: icon.size
    implicitHeight: icon.size
    Accessible.ignored: true

    ApplicationIcon {
        id: applicationIcon
        objectName: "applicationIcon"
        anchors.fill: parent
        processID: icon.hasApp ? icon.app.id : 0
        applicationID: icon.hasApp ? icon.app.bundleID : ""
        visible: applicationIcon.available
    }
    SymbolIcon {
        objectName: "applicationIconFallback"
        anchors.fill: parent
        anchors.margins: 3
        visible: !applicationIcon.available
        name: icon.fallbackSymbol
        color: Theme.colors.secondaryLabel
    }
}
