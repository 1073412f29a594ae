pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The review's card that renames every speaker at once: one field per speaker and "应用到全文",
// which hands the changed names to the owner. It knows nothing of the model; new speakers discard
// whatever was typed.
Rectangle {
    id: card
    objectName: "speakerNameEditor"

    // The current labels, distinct, in display order.
    property var speakers: []
    // The owner's save runs.
    property bool saving: false
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(card.dark)
    // Each field's text by the speaker's current name.
    property var drafts: ({})
    // The fields' speakers, in the places they were first shown: a renamed speaker keeps its
    // field's place although the labels come sorted by name.
    property var shownSpeakers: []
    readonly property bool hasEdits: SpeakerNameRules.hasBatchEdits(card.shownSpeakers, card.drafts)

    // Old name → new name for every changed speaker; also empty when the only edit cleared a field.
    signal save(var renames)

    // The labels the drafts were made for.
    property string draftedSpeakers: ""
    // What the last save handed on, so that the new labels it brings take the old ones' places.
    property var savedRenames: ({})

    function resetDrafts() {
        card.shownSpeakers = SpeakerNameRules.keepPlaces(card.shownSpeakers, card.savedRenames,
                                                         Array.from(card.speakers))
        card.savedRenames = {}
        const identity = {}
        for (const speaker of card.shownSpeakers)
            identity[speaker] = speaker
        card.drafts = identity
        card.draftedSpeakers = JSON.stringify(Array.from(card.speakers))
    }
    // The owner hands the same labels again whenever its gates change (as while a rename runs):
    // only new labels discard what was typed, so the edited names stay until the rename lands.
    onSpeakersChanged: {
        if (JSON.stringify(Array.from(card.speakers)) !== card.draftedSpeakers)
            card.resetDrafts()
    }
    Component.onCompleted: card.resetDrafts()

    implicitHeight: content.implicitHeight + 32
    implicitWidth: content.implicitWidth + 32
    color: card.colors.surface
    radius: Theme.radius
    border.width: 1
    border.color: card.colors.border
    clip: true

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            Layout.fillWidth: true

            SymbolIcon {
                implicitWidth: 16
                implicitHeight: 16
                name: "person.2"
                color: card.colors.ink
            }
            Text {
                objectName: "speakerNameEditorTitle"
                text: "说话人名称"
                color: card.colors.ink
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyFontSize
                font.weight: Font.DemiBold
            }
            Item {
                Layout.fillWidth: true
            }
            // A slow backend takes a while: the names typed stay until the save lands.
            Row {
                objectName: "speakerNameEditorSaving"
                visible: card.saving
                spacing: 6

                SmallSpinner {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    color: card.colors.secondaryLabel
                }
                Text {
                    objectName: "speakerNameEditorSavingText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "正在保存…"
                    color: card.colors.secondaryLabel
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionFontSize
                }
            }
            SpeakerEditorButton {
                objectName: "speakerNameEditorApply"
                text: "应用到全文"
                prominent: true
                colors: card.colors
                font.pixelSize: Theme.bodyFontSize
                enabled: card.hasEdits
                onClicked: {
                    const renames = SpeakerNameRules.batchRenames(card.shownSpeakers, card.drafts)
                    card.savedRenames = renames
                    card.save(renames)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Repeater {
                model: card.shownSpeakers

                TextField {
                    id: field
                    required property string modelData
                    objectName: "speakerNameField"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    placeholderText: field.modelData
                    Accessible.name: "说话人名称：" + field.modelData
                    text: card.drafts[field.modelData] ?? field.modelData
                    onTextEdited: {
                        const edited = Object.assign({}, card.drafts)
                        edited[field.modelData] = field.text
                        card.drafts = edited
                    }
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyFontSize
                    color: card.colors.ink
                    placeholderTextColor: card.colors.secondaryLabel
                    background: Rectangle {
                        implicitHeight: 26
                        radius: 5
                        color: card.colors.canvas
                        border.width: field.activeFocus ? 2 : 1
                        border.color: field.activeFocus ? card.colors.accent : card.colors.border
                    }
                }
            }
        }
    }
}
