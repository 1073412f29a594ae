pragma Singleton
import QtQuick

// Style tokens shared by every view.
QtObject {
    // Views tell light from dark by the palette's window colour.
    readonly property SystemPalette palette: SystemPalette {}
    readonly property bool isDark: palette.window.hslLightness < 0.5

    readonly property color canvas: isDark ? "#171A1F" : "#F8FAFC"
    readonly property color primaryText: isDark ? "#F1F5F9" : "#0F172A"
    readonly property color secondaryText: isDark ? "#94A3B8" : "#475569"
    readonly property color noticeInfo: isDark ? "#1E3A5F" : "#DBEAFE"
    readonly property color noticeWarning: isDark ? "#5B4513" : "#FEF3C7"
    readonly property color noticeError: isDark ? "#5F1D1D" : "#FEE2E2"

    readonly property int spacing: 12
    readonly property int cornerRadius: 8
    readonly property int titleFontSize: 22
    readonly property int bodyFontSize: 14
    readonly property string fontFamily: "Noto Sans CJK SC"
}
