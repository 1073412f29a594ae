pragma Singleton
pragma ComponentBehavior: Bound
import QtQuick

// The signal colours of the live window, always in their dark-appearance form: the window is
// dark whatever the desktop uses.
QtObject {
    readonly property color green: "#30D158"
    readonly property color cyan: "#64D2FF"
    readonly property color yellow: "#FFD60A"
    readonly property color orange: "#FF9F0A"
    readonly property color red: "#FF453A"
    // Behind everything the live window draws; X11 has no blur, so a dark fill stands for it.
    readonly property color material: Qt.rgba(0.12, 0.12, 0.13, 0.72)
    readonly property string monospaceFamily: "Noto Sans Mono CJK SC"

    // A colour by its name in the toolbar's tables, at an opacity.
    function tint(name: string, opacity: real): color {
        const base = name === "cyan" ? cyan : name === "orange" ? orange : name === "red" ? red
                   : name === "green" ? green : name === "yellow" ? yellow : Qt.color("white")
        return Qt.rgba(base.r, base.g, base.b, opacity)
    }

    function withOpacity(base: color, opacity: real): color {
        return Qt.rgba(base.r, base.g, base.b, base.a * opacity)
    }
}
