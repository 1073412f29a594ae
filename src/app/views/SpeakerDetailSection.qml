pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tavik.Views

// The transcript regrouped by speaker: one block per name, in code-point order of the names.
// Empty, and without height, when no segment has a speaker.
ColumnLayout {
    id: section
    objectName: "speakerDetailSection"

    // [{speaker, lines: [{id, text}]}], as the review rules group them.
    property var blocks: []
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(section.dark)

    visible: section.blocks.length > 0
    spacing: 14

    Text {
        objectName: "speakerDetailHeading"
        Layout.fillWidth: true
        text: "按说话人查看"
        color: section.colors.secondaryLabel
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    Repeater {
        model: section.blocks

        ColumnLayout {
            id: block
            objectName: "speakerBlock"
            required property var modelData
            Layout.fillWidth: true
            spacing: 6

            Text {
                objectName: "speakerBlockName"
                Layout.fillWidth: true
                text: block.modelData.speaker
                color: section.colors.ink
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Repeater {
                model: block.modelData.lines

                ReviewSelectableText {
                    required property var modelData
                    objectName: "speakerBlockLine"
                    Layout.fillWidth: true
                    dark: section.dark
                    text: modelData.text
                    font.pixelSize: 13
                }
            }
        }
    }
}
