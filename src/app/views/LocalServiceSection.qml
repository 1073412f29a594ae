pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavik.App
import Tavik.Views

// The connection tab's local part: the three local models with their download state, and the
// local runtime's status, progress, notice and actions.
ColumnLayout {
    id: section

    required property SettingsLocalRuntimeController controller
    readonly property localService service: section.controller.localService
    readonly property WorkspacePalette colors: Theme.colors

    function tint(name: string): color {
        return name === "green" ? section.colors.green
             : name === "orange" ? section.colors.orange
             : name === "red" ? section.colors.red : section.colors.mutedInk
    }

    Layout.fillWidth: true
    spacing: 16

    SettingsSection {
        objectName: "localModelsSection"
        title: "本地模型"

        Repeater {
            model: section.controller.localModelRows

            RowLayout {
                id: modelRow
                // Rows change in place as their downloads move: an open picker stays open.
                required property string kind
                required property string title
                required property var options
                required property string selectedId
                required property string detail
                required property string stateText
                required property string stateSymbol
                required property string stateColor
                objectName: "localModelRow_" + modelRow.kind
                Layout.fillWidth: true
                spacing: 16

                Text {
                    Layout.preferredWidth: 112
                    Layout.alignment: Qt.AlignVCenter
                    text: modelRow.title
                    color: Theme.ink
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyFontSize
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4

                    SetupPopUpPicker {
                        objectName: "localModelPicker_" + modelRow.kind
                        Layout.fillWidth: true
                        Accessible.name: modelRow.title
                        model: modelRow.options
                        textRole: "name"
                        valueRole: "id"
                        value: modelRow.selectedId
                        enabled: !section.service.modelSelectionDisabled
                        onPicked: id => section.controller.selectLocalModel(modelRow.kind, id)
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: modelRow.selectedId !== ""
                        spacing: 6

                        Text {
                            Layout.fillWidth: true
                            text: modelRow.detail
                            color: section.colors.mutedInk
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.captionFontSize
                        }
                        Row {
                            objectName: "localModelState_" + modelRow.kind
                            spacing: 4

                            SymbolIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 12
                                height: 12
                                name: modelRow.stateSymbol
                                color: section.tint(modelRow.stateColor)
                            }
                            Text {
                                objectName: "localModelStateLabel_" + modelRow.kind
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelRow.stateText
                                color: section.tint(modelRow.stateColor)
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.captionFontSize
                            }
                        }
                    }
                }
            }
        }
    }

    SettingsSection {
        objectName: "localRuntimeSection"
        title: "本地 MLX"

        SettingsRow {
            label: "状态"

            Text {
                objectName: "localStatusText"
                Layout.fillWidth: true
                text: section.service.statusText
                color: section.tint(section.service.statusColor)
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyFontSize
            }
        }
        ColumnLayout {
            objectName: "localProgress"
            Layout.fillWidth: true
            visible: section.service.showsProgress
            spacing: 6

            ProgressBar {
                id: bar
                objectName: "localProgressBar"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: section.service.progressFraction
                background: Rectangle {
                    implicitHeight: 6
                    radius: 3
                    color: section.colors.chrome
                }
                contentItem: Item {
                    implicitHeight: 6

                    Rectangle {
                        width: bar.visualPosition * parent.width
                        height: parent.height
                        radius: 3
                        color: section.colors.accent
                    }
                }
            }
            Text {
                objectName: "localProgressText"
                Layout.fillWidth: true
                text: section.service.progressText
                color: section.colors.mutedInk
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionFontSize
            }
        }
        SmallSpinner {
            objectName: "localBusySpinner"
            visible: !section.service.showsProgress && section.service.isBusy
        }
        NoticeView {
            objectName: "localNotice"
            Layout.fillWidth: true
            notice: section.service.notice ?? null
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }
            SettingsButton {
                objectName: "localCancelButton"
                visible: section.service.isBusy
                text: "取消"
                symbol: "xmark.circle"
                enabled: section.service.cancelEnabled
                onClicked: section.controller.cancelLocalMLXPreparation()
            }
            SettingsButton {
                objectName: "localStopButton"
                visible: section.service.showsStop
                text: section.controller.isLocalStopInProgress ? "" : "停止 MLX"
                symbol: section.controller.isLocalStopInProgress ? "" : "stop.circle"
                enabled: !section.controller.isLocalStopInProgress
                onClicked: section.controller.stopLocalMLX()

                SmallSpinner {
                    anchors.centerIn: parent
                    visible: section.controller.isLocalStopInProgress
                }
            }
            SettingsButton {
                objectName: "localPrimaryButton"
                visible: section.service.showsPrimary
                text: section.service.primaryTitle
                symbol: section.service.primarySymbol
                prominent: true
                enabled: section.service.primaryEnabled
                onClicked: section.controller.startLocalMLXPreparation()
            }
        }
    }
}
