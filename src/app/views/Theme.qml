pragma Singleton
pragma ComponentBehavior: Bound
import QtQuick

// The one palette and set of metrics of every view. Colours follow the appearance; controls take
// a `dark` flag that defaults to it, so that a view can force one appearance on what it holds.
QtObject {
    // Qt 6.4 has no colour-scheme API: the palette's window colour tells light from dark. A demo
    // launch forces an appearance by setting the application palette before any window exists.
    readonly property SystemPalette systemPalette: SystemPalette {}
    readonly property bool isDark: systemPalette.window.hslLightness < 0.5
    // Qt 6.4 cannot read the desktop's reduced-motion setting: animate unless told otherwise.
    property bool reduceMotion: false

    readonly property WorkspacePalette lightColors: WorkspacePalette {
        dark: false
    }
    readonly property WorkspacePalette darkColors: WorkspacePalette {
        dark: true
    }
    readonly property WorkspacePalette colors: isDark ? darkColors : lightColors

    function colorsFor(dark: bool): WorkspacePalette {
        return dark ? darkColors : lightColors
    }

    // The application's appearance, for views that follow it.
    readonly property color canvas: colors.canvas
    readonly property color chrome: colors.chrome
    readonly property color surface: colors.surface
    readonly property color selectedSurface: colors.selectedSurface
    readonly property color ink: colors.ink
    readonly property color mutedInk: colors.mutedInk
    readonly property color accent: colors.accent
    readonly property color border: colors.border

    // The same in both appearances.
    readonly property color dictationSurface: "#182638"
    readonly property color dictationAccent: "#5AA9FF"

    readonly property real radius: 8
    readonly property real contentWidth: 720
    readonly property real reviewContentWidth: 726
    readonly property real setupChoiceHeight: 42
    readonly property real setupChoiceItemHeight: 34

    readonly property string fontFamily: "Noto Sans CJK SC"
    // Text styles in points, one point a logical pixel.
    readonly property int title2FontSize: 17
    readonly property int bodyFontSize: 13
    readonly property int calloutFontSize: 12
    readonly property int captionFontSize: 10

    readonly property int spacing: 12
    readonly property int titleFontSize: 22
}
