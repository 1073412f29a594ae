pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The speaker editor beside its chip, as a window of its own: the live window is shorter than the
// form. Its state is the chip's controller; closing the window in any way cancels the edit.
Window {
    id: popover
    objectName: "speakerLabelEditorPopover"

    required property SpeakerLabelEditorController editor
    property bool dark: Theme.isDark
    readonly property WorkspacePalette colors: Theme.colorsFor(popover.dark)
    // When it last closed: the press on the chip that closed it must not reopen it.
    property double closedAt: 0

    flags: Qt.Popup | Qt.FramelessWindowHint
    width: 280
    height: layout.implicitHeight
    color: popover.colors.surface
    title: "编辑说话人"

    // Beside the chip's trailing edge (before its leading edge where the screen ends first), inside
    // the screen's available area.
    function present(anchor: Item) {
        // The screen is read before mapping: the other order crashes the linter of Qt 6.4.
        const area = Qt.rect(anchor.Screen.virtualX, anchor.Screen.virtualY, anchor.Screen.width, anchor.Screen.height)
        const origin = anchor.mapToGlobal(0, 0)
        const fits = area.width > 0 && area.height > 0
        const beside = origin.x + anchor.width + 8
        const x = fits && beside + popover.width > area.x + area.width ? origin.x - popover.width - 8 : beside
        const y = origin.y + anchor.height / 2 - popover.height / 2
        WindowOpening.placeAt(popover, Qt.point(Math.round(x), Math.round(y)))
        popover.show()
        popover.raise()
        popover.requestActivate()
        nameField.forceActiveFocus()
        console.info("speaker label editor shown segment=" + popover.editor.segmentID)
    }
    function dismiss() {
        if (popover.visible)
            popover.close()
    }

    property bool wasActive: false
    onActiveChanged: {
        if (popover.active)
            popover.wasActive = true
        else if (popover.wasActive && !memory.isChoosing && !labelMenu.popup.visible && !popover.editor.isEditing)
            popover.editor.close()
    }
    onVisibleChanged: {
        if (!popover.visible) {
            popover.wasActive = false
            popover.closedAt = Date.now()
            popover.editor.close()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: popover.colors.border
        z: 1
    }

    ColumnLayout {
        id: layout
        objectName: "speakerEditorContent"
        width: popover.width
        spacing: 0
        enabled: !popover.editor.isEditing

        Text {
            objectName: "speakerEditorTitle"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            text: "编辑说话人"
            color: popover.colors.ink
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyFontSize
            font.weight: Font.DemiBold
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: popover.colors.border
        }
        ScrollView {
            id: scroller
            objectName: "speakerEditorForm"
            Layout.fillWidth: true
            Layout.preferredHeight: 232
            clip: true
            contentWidth: scroller.availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            ColumnLayout {
                width: scroller.availableWidth
                spacing: 12

                Item {
                    Layout.preferredHeight: 4
                }
                WorkspaceSegmentedControl {
                    objectName: "speakerEditorScope"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    implicitHeight: 30
                    itemHeight: 22
                    dark: popover.dark
                    options: ["one", "all"]
                    labels: ({"one": "仅此句", "all": "统一改名"})
                    selection: popover.editor.renameAll ? "all" : "one"
                    Accessible.name: "修改范围"
                    onActivated: option => popover.editor.renameAll = option === "all"
                }
                TextField {
                    id: nameField
                    objectName: "speakerEditorName"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    placeholderText: "说话人名称"
                    Accessible.name: "说话人名称"
                    text: popover.editor.draft
                    onTextEdited: popover.editor.draft = nameField.text
                    onAccepted: popover.editor.save()
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyFontSize
                    color: popover.colors.ink
                    placeholderTextColor: popover.colors.secondaryLabel
                    background: Rectangle {
                        implicitHeight: 26
                        radius: 5
                        color: popover.colors.canvas
                        border.width: nameField.activeFocus ? 2 : 1
                        border.color: nameField.activeFocus ? popover.colors.accent : popover.colors.border
                    }
                }
                SetupPopUpPicker {
                    id: labelMenu
                    objectName: "speakerEditorLabels"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    visible: popover.editor.labelChoices.length > 0
                    model: popover.editor.labelChoices
                    textRole: "label"
                    valueRole: "label"
                    value: null
                    displayText: "选择已有说话人"
                    Accessible.name: "选择已有说话人"
                    onPicked: label => popover.editor.chooseLabel(label)
                }

                SpeakerMemorySection {
                    id: memory
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    visible: popover.editor.showsMemoryControls
                    editor: popover.editor
                    colors: popover.colors
                }

                Text {
                    objectName: "speakerEditorFailure"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    visible: popover.editor.saveFailureText.length > 0
                    text: popover.editor.saveFailureText
                    color: popover.colors.red
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionFontSize
                }
                Item {
                    Layout.preferredHeight: 4
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: popover.colors.border
        }
        RowLayout {
            objectName: "speakerEditorFooter"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 8

            SpeakerEditorButton {
                objectName: "speakerEditorCancel"
                text: "取消"
                colors: popover.colors
                onClicked: popover.editor.close()
            }
            Item {
                Layout.fillWidth: true
            }
            SmallSpinner {
                objectName: "speakerEditorSaving"
                visible: popover.editor.isEditing
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                color: popover.colors.secondaryLabel
                Accessible.name: "正在保存"
            }
            SpeakerEditorButton {
                objectName: "speakerEditorSave"
                text: "保存"
                prominent: true
                colors: popover.colors
                enabled: popover.editor.saveEnabled
                onClicked: popover.editor.save()
            }
        }
    }

    // Like the rest of the form, not while a save runs: its failure is shown here.
    Shortcut {
        sequence: "Esc"
        enabled: !forgetConfirmation.visible && !popover.editor.isEditing
        onActivated: popover.editor.close()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: !forgetConfirmation.visible && !nameField.activeFocus && !labelMenu.popup.visible && !memory.isChoosing
                 && !popover.editor.isEditing
        onActivated: popover.editor.save()
    }

    Dialog {
        id: forgetConfirmation
        objectName: "speakerForgetConfirmation"
        anchors.centerIn: parent
        width: popover.width - 24
        modal: true
        title: "删除此人的全部声纹？"
        closePolicy: Popup.CloseOnEscape
        visible: popover.editor.confirmForget
        onClosed: popover.editor.confirmForget = false
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyFontSize

        contentItem: RowLayout {
            spacing: 8
            Item {
                Layout.fillWidth: true
            }
            SpeakerEditorButton {
                objectName: "speakerForgetCancel"
                text: "取消"
                colors: popover.colors
                onClicked: popover.editor.confirmForget = false
            }
            SpeakerEditorButton {
                objectName: "speakerForgetConfirm"
                text: "删除声纹"
                colors: popover.colors
                tint: popover.colors.red
                onClicked: popover.editor.forgetSelectedPerson()
            }
        }
    }
}
