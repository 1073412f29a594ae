pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App

// The 字幕 tab: the live window's background opacity for this session only, and the stored
// caption colour that the live window follows.
SettingsForm {
    id: tab

    // Stores the colour without its alpha; the live window follows.
    function pickTextColor(color: color) {
        LiveCaptionAppearance.setTextColor(color)
    }

    SettingsSection {
        SettingsRow {
            label: "黑色背景"

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                Slider {
                    id: opacitySlider
                    objectName: "backgroundOpacitySlider"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    stepSize: 0.05
                    snapMode: Slider.SnapAlways
                    value: AppModel.liveControls.sessionBackgroundOpacity
                    Accessible.name: "黑色背景"
                    onMoved: AppModel.liveControls.setSessionBackgroundOpacity(opacitySlider.value)
                }
                Text {
                    objectName: "backgroundOpacityText"
                    Layout.preferredWidth: 44
                    horizontalAlignment: Text.AlignRight
                    text: SettingsRules.backgroundOpacityText(AppModel.liveControls.sessionBackgroundOpacity)
                    color: Theme.colors.secondaryLabel
                    font.family: LivePalette.monospaceFamily
                    font.pixelSize: 11
                }
            }
        }
        SettingsRow {
            label: "字体颜色"

            WorkspaceButton {
                id: colorButton
                objectName: "textColorButton"
                text: "字体颜色"
                Accessible.name: "字体颜色"
                Accessible.role: Accessible.Button
                onClicked: {
                    colorChooser.visible = !colorChooser.visible
                    if (colorChooser.visible)
                        tab.reveal(colorChooser)
                }
                contentItem: Rectangle {
                    implicitWidth: 44
                    implicitHeight: 22
                    radius: 5
                    border.width: colorButton.activeFocus || colorChooser.visible ? 2 : 1
                    border.color: colorButton.activeFocus || colorChooser.visible ? Theme.colors.accent : Theme.border
                    color: Theme.colors.chrome

                    Rectangle {
                        objectName: "textColorSwatch"
                        anchors.fill: parent
                        anchors.margins: 3
                        radius: 3
                        color: LiveCaptionAppearance.textColor
                    }
                }
            }
            Item {
                Layout.fillWidth: true
            }
        }
        CaptionColorChooser {
            id: colorChooser
            // Under the row's controls.
            Layout.leftMargin: 128
            Layout.fillWidth: true
            visible: false
            current: LiveCaptionAppearance.textColor
            onPicked: color => tab.pickTextColor(color)
            onFinished: {
                colorChooser.visible = false
                colorButton.forceActiveFocus()
            }
        }
    }
}
