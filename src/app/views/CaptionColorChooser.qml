pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The caption colour's chooser inside the 字幕 tab: a few swatches that read well over the dark
// caption backdrop and a field for any other colour as six hexadecimal digits. Plain rectangles
// and text only, so that it draws the same under the software renderer, and no window of its own,
// so that the settings window's form scrolls it into view. A pick is stored at once.
ColumnLayout {
    id: chooser
    objectName: "textColorChooser"

    // The colour shown as chosen.
    property color current: "white"

    // A colour the user picked, opaque.
    signal picked(color color)
    // The user is done choosing.
    signal finished()

    // The six hexadecimal digits of `color`, upper case, after "#".
    function hexOf(color: color): string {
        const digits = c => ("0" + Math.round(c * 255).toString(16)).slice(-2)
        return ("#" + digits(color.r) + digits(color.g) + digits(color.b)).toUpperCase()
    }
    // The colour of six hexadecimal digits, with or without "#". `hex` stays untyped: the linter of
    // Qt 6.4 crashes on a string parameter read this way.
    function colorOf(hex): color {
        const digits = hex.trim().replace(/^#/, "")
        const part = at => parseInt(digits.substr(at, 2), 16) / 255
        return Qt.rgba(part(0), part(2), part(4), 1)
    }
    function applyTyped() {
        if (hexField.acceptableInput)
            chooser.picked(chooser.colorOf(hexField.text))
    }
    function showCurrent() {
        hexField.text = chooser.hexOf(chooser.current)
    }

    spacing: 10
    onCurrentChanged: {
        if (!hexField.activeFocus)
            chooser.showCurrent()
    }
    Component.onCompleted: chooser.showCurrent()
    onVisibleChanged: {
        if (chooser.visible)
            console.info("caption colour chooser shown")
    }

    Keys.onEscapePressed: chooser.finished()

    Grid {
        objectName: "textColorSwatches"
        columns: 6
        spacing: 8

        Repeater {
            model: [
                {name: "白色", value: "#FFFFFF"},
                {name: "浅灰", value: "#D1D5DB"},
                {name: "黄色", value: "#FFD60A"},
                {name: "琥珀色", value: "#FFB020"},
                {name: "橙色", value: "#FF8A3D"},
                {name: "红色", value: "#FF5A5F"},
                {name: "粉色", value: "#FF7EB6"},
                {name: "紫色", value: "#B38CFF"},
                {name: "蓝色", value: "#5AA9FF"},
                {name: "青色", value: "#3DDBD9"},
                {name: "绿色", value: "#4ADE80"},
                {name: "黄绿", value: "#C6F432"}
            ]

            WorkspaceButton {
                id: swatch
                required property var modelData
                readonly property bool chosen: chooser.hexOf(chooser.current) === swatch.modelData.value
                objectName: "textColorSwatch_" + swatch.modelData.value.slice(1)
                focusPolicy: Qt.TabFocus
                Accessible.name: swatch.modelData.name
                Accessible.checked: swatch.chosen
                ToolTip.visible: swatch.hovered
                ToolTip.text: swatch.modelData.name
                ToolTip.delay: 600
                onClicked: chooser.picked(chooser.colorOf(swatch.modelData.value))

                contentItem: Rectangle {
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 6
                    color: "transparent"
                    border.width: swatch.chosen || swatch.activeFocus ? 2 : 0
                    border.color: Theme.colors.accent

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 4
                        radius: 3
                        color: swatch.modelData.value
                        border.width: 1
                        border.color: Theme.border
                    }
                }
            }
        }
    }

    RowLayout {
        spacing: 8

        Text {
            text: "颜色值"
            color: Theme.colors.secondaryLabel
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionFontSize
        }
        TextField {
            id: hexField
            objectName: "textColorHexField"
            Layout.preferredWidth: 96
            placeholderText: "#RRGGBB"
            Accessible.name: "颜色值"
            maximumLength: 7
            inputMethodHints: Qt.ImhNoPredictiveText
            validator: RegularExpressionValidator {
                regularExpression: /\s*#?[0-9A-Fa-f]{6}\s*/
            }
            font.family: LivePalette.monospaceFamily
            font.pixelSize: Theme.bodyFontSize
            color: Theme.ink
            placeholderTextColor: Theme.colors.secondaryLabel
            onAccepted: chooser.applyTyped()
            onActiveFocusChanged: {
                if (!hexField.activeFocus)
                    chooser.showCurrent()
            }
            Keys.onEscapePressed: chooser.finished()
            background: Rectangle {
                implicitHeight: 26
                radius: 5
                color: Theme.canvas
                border.width: hexField.activeFocus ? 2 : 1
                border.color: !hexField.acceptableInput && hexField.text.length > 0
                              ? Theme.colors.red
                              : hexField.activeFocus ? Theme.colors.accent : Theme.border
            }
        }
        SettingsButton {
            objectName: "textColorApply"
            text: "应用"
            enabled: hexField.acceptableInput && chooser.hexOf(chooser.colorOf(hexField.text)) !== chooser.hexOf(chooser.current)
            onClicked: chooser.applyTyped()
        }
        Item {
            Layout.fillWidth: true
        }
        SettingsButton {
            objectName: "textColorDone"
            text: "完成"
            onClicked: chooser.finished()
        }
    }
}
