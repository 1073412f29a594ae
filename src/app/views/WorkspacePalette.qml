pragma ComponentBehavior: Bound
import QtQuick

// The adaptive colours of one appearance. Theme holds one for light and one for dark; a view that
// must look dark whatever the desktop uses (the live window) takes the dark one.
QtObject {
    required property bool dark

    readonly property color canvas: dark ? "#171A1F" : "#F8FAFC"
    readonly property color chrome: dark ? "#2B313A" : "#DCE5EE"
    readonly property color surface: dark ? "#23272E" : "#FFFFFF"
    readonly property color selectedSurface: dark ? "#343B46" : "#FFFFFF"
    readonly property color ink: dark ? "#F1F5F9" : "#182638"
    readonly property color mutedInk: dark ? "#AAB5C4" : "#64748B"
    readonly property color accent: dark ? "#5AA9FF" : "#2878D8"
    readonly property color border: dark ? "#46505D" : "#CBD6E2"

    // The desktop's signal colours, as the level tints of notices.
    readonly property color blue: dark ? "#0A84FF" : "#007AFF"
    readonly property color orange: dark ? "#FF9F0A" : "#FF9500"
    readonly property color red: dark ? "#FF453A" : "#FF3B30"
    readonly property color green: dark ? "#30D158" : "#34C759"

    // Text of lower rank drawn over the canvas: secondary and tertiary.
    readonly property color secondaryLabel: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color tertiaryLabel: dark ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(0, 0, 0, 0.26)
}
