pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tavik.App
import Tavik.Views

// The speaker chip at the head of a transcript row: the segment's speaker in the row's colour.
// Clicking it opens the editor beside it, in a window of its own (taller than the live window),
// where the speaker of this segment or of the whole meeting is renamed and, for the meeting
// application's audio, the voice memory is managed. Every change goes through the review.
WorkspaceButton {
    id: chip
    objectName: "speakerLabelEditor"

    // The segment whose speaker the chip shows, as the transcript's roles name it.
    property var segmentID: 0
    property string source: ""
    property string speaker: ""
    // The chip's text colour.
    property color color: Theme.colors.green
    // Opens the editor as soon as the chip exists, with the speaker in the name field.
    property bool startsPresented: false
    // The editor's appearance; the live window's dark one is forced by its row.
    property bool dark: Theme.isDark
    readonly property alias editor: controller
    readonly property alias popover: popover

    text: controller.chipText
    enabled: controller.chipEnabled
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: controller.helpText
    ToolTip.visible: chip.hovered && !popover.visible
    ToolTip.text: controller.helpText
    ToolTip.delay: 600

    onClicked: {
        if (popover.visible)
            controller.close()
        else if (Date.now() - popover.closedAt > 250)
            controller.open()
    }
    Component.onCompleted: {
        if (chip.startsPresented)
            controller.presentPrefilled()
    }

    SpeakerLabelEditorController {
        id: controller
        objectName: "speakerLabelEditorController"
        review: AppModel.review
        segmentID: chip.segmentID
        source: chip.source
        speaker: chip.speaker
    }

    // The window opens one turn later, once the chip has its place on the screen.
    readonly property bool isPresented: controller.presented
    onIsPresentedChanged: {
        if (chip.isPresented)
            presentation.restart()
        else
            popover.dismiss()
    }
    Timer {
        id: presentation
        interval: 0
        onTriggered: {
            if (chip.isPresented)
                popover.present(chip)
        }
    }

    contentItem: Text {
        objectName: "speakerChipText"
        text: chip.text
        color: chip.color
        opacity: chip.enabled ? 1 : 0.5
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }

    SpeakerLabelEditorPopover {
        id: popover
        editor: controller
        dark: chip.dark
    }
}
