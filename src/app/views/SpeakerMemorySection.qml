pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The voice memory of the speaker editor: remembering this voice, the remembered people, why the
// backend attributed the segment, and the last failed operation with a way to read again.
ColumnLayout {
    id: section
    objectName: "speakerMemorySection"

    required property SpeakerLabelEditorController editor
    required property WorkspacePalette colors
    // The person list is open: the window must not close when it takes the focus.
    readonly property bool isChoosing: personPicker.popup.visible
    readonly property bool hasError: section.editor.memoryError !== undefined && section.editor.memoryError !== null
    readonly property bool isEnabledLibrary: !section.editor.loadingMemory && section.editor.libraryState === "enabled"

    spacing: 12

    SmallSpinner {
        objectName: "speakerMemoryLoading"
        visible: section.editor.loadingMemory
        Layout.preferredWidth: 14
        Layout.preferredHeight: 14
        color: section.colors.secondaryLabel
        Accessible.name: "正在读取声纹人物"
    }

    CheckBox {
        id: remember
        objectName: "speakerMemoryRemember"
        visible: section.isEnabledLibrary
        Layout.fillWidth: true
        text: "记住此人的声纹"
        checked: section.editor.rememberVoice
        onToggled: section.editor.rememberVoice = remember.checked
        leftPadding: 0
        spacing: 8
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyFontSize
        indicator: Rectangle {
            x: 0
            y: (remember.height - 14) / 2
            width: 14
            height: 14
            radius: 3
            color: remember.checked ? section.colors.accent : section.colors.surface
            border.width: remember.checked ? 0 : 1
            border.color: section.colors.border

            SymbolIcon {
                anchors.centerIn: parent
                width: 10
                height: 10
                visible: remember.checked
                name: "checkmark"
                color: "white"
            }
        }
        contentItem: Text {
            leftPadding: 14 + remember.spacing
            text: remember.text
            color: section.colors.ink
            font: remember.font
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
        visible: section.isEnabledLibrary && section.editor.people.length > 0
        Layout.fillWidth: true
        spacing: 4

        Text {
            text: "声纹人物"
            color: section.colors.secondaryLabel
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionFontSize
        }
        SetupPopUpPicker {
            id: personPicker
            objectName: "speakerMemoryPerson"
            Layout.fillWidth: true
            Accessible.name: "声纹人物"
            textRole: "name"
            valueRole: "id"
            model: section.editor.personChoices
            value: section.editor.selectedPersonID ?? ""
            onPicked: value => section.editor.selectedPersonID = value
        }
    }

    RowLayout {
        objectName: "speakerMemoryPersonActions"
        visible: section.isEnabledLibrary && section.editor.showsPersonActions
        Layout.fillWidth: true

        SpeakerEditorButton {
            objectName: "speakerMemoryRenamePerson"
            visible: section.editor.showsRenamePerson
            text: "更改已保存姓名"
            colors: section.colors
            onClicked: section.editor.renameSelectedPerson()
        }
        Item {
            Layout.fillWidth: true
        }
        SpeakerIconButton {
            objectName: "speakerMemoryForget"
            symbol: "trash"
            tint: section.colors.red
            Accessible.name: "删除此人的全部声纹"
            onClicked: section.editor.confirmForget = true
        }
    }

    SpeakerEditorButton {
        objectName: "speakerMemoryDiagnose"
        visible: section.isEnabledLibrary
        text: "查看归属依据"
        symbol: "magnifyingglass"
        colors: section.colors
        onClicked: section.editor.showDiagnosis()
    }

    Column {
        id: diagnosis
        objectName: "speakerMemoryDiagnosis"
        visible: section.isEnabledLibrary && section.editor.diagnosisLines.length > 0
        Layout.fillWidth: true
        spacing: 4

        Repeater {
            model: section.editor.diagnosisLines
            Text {
                required property string modelData
                objectName: "speakerMemoryDiagnosisLine"
                // Not the parent's: a line the repeater lets go has none any more.
                width: diagnosis.width
                text: modelData
                color: section.colors.secondaryLabel
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionFontSize
            }
        }
    }

    Text {
        objectName: "speakerMemoryDisabled"
        visible: !section.editor.loadingMemory && section.editor.libraryState === "disabled"
        text: "当前服务未启用声纹记忆"
        color: section.colors.secondaryLabel
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionFontSize
    }

    Text {
        objectName: "speakerMemoryError"
        visible: section.hasError
        text: section.editor.memoryError ?? ""
        color: section.colors.red
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionFontSize
    }
    SpeakerIconButton {
        objectName: "speakerMemoryReload"
        visible: section.hasError
        symbol: "arrow.clockwise"
        tint: section.colors.secondaryLabel
        Accessible.name: "重新读取声纹人物"
        onClicked: section.editor.reloadLibrary()
    }
}
