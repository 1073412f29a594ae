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

    required property SettingsWindowController controller
    readonly property var service: section.controller.localService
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
                required property var modelData
                objectName: "localModelRow_" + modelRow.modelData.kind
                Layout.fillWidth: true
                spacing: 16

                Text {
                    Layout.preferredWidth: 112
                    Layout.alignment: Qt.AlignVCenter
                    text: modelRow.modelData.title
                    color: Theme.ink
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyFontSize
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4

                    SetupPopUpPicker {
                        objectName: "localModelPicker_" + modelRow.modelData.kind
                        Layout.fillWidth: true
                        Accessible.name: modelRow.modelData.title
                        model: modelRow.modelData.options
                        textRole: "name"
                        valueRole: "id"
                        value: modelRow.modelData.selectedId ?? ""
                        enabled: !section.service.modelSelectionDisabled
                        onPicked: id => section.controller.selectLocalModel(modelRow.modelData.kind, id)
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: modelRow.modelData.selectedId !== undefined
                        spacing: 6

                        Text {
                            Layout.fillWidth: true
                            text: modelRow.modelData.detail ?? ""
                            color: section.colors.mutedInk
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.captionFontSize
                        }
                        Row {
                            objectName: "localModelState_" + modelRow.modelData.kind
                            spacing: 4

                            SymbolIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 12
                                height: 12
                                name: modelRow.modelData.stateSymbol ?? ""
                                color: section.tint(modelRow.modelData.stateColor ?? "")
                            }
                            Text {
                                objectName: "localModelStateLabel_" + modelRow.modelData.kind
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelRow.modelData.stateText ?? ""
                                color: section.tint(modelRow.modelData.stateColor ?? "")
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
                text: section.service.statusText ?? ""
                color: section.tint(section.service.statusColor ?? "")
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyFontSize
            }
        }
        ColumnLayout {
            objectName: "localProgress"
            Layout.fillWidth: true
            visible: !!section.service.progress
            spacing: 6

            ProgressBar {
                id: bar
                objectName: "localProgressBar"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: section.service.progress ? section.service.progress.fraction : 0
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
                text: section.service.progress ? section.service.progress.text : ""
                color: section.colors.mutedInk
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionFontSize
            }
        }
        SmallSpinner {
            objectName: "localBusySpinner"
            visible: !section.service.progress && !!section.service.isBusy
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
                visible: !!section.service.isBusy
                text: "取消"
                symbol: "xmark.circle"
                enabled: !!section.service.cancelEnabled
                onClicked: section.controller.cancelLocalMLXPreparation()
            }
            SettingsButton {
                objectName: "localStopButton"
                visible: !!section.service.showsStop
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
                visible: !!section.service.showsPrimary
                text: section.service.primaryTitle ?? ""
                symbol: "arrow.down.circle"
                prominent: true
                enabled: !!section.service.primaryEnabled
                onClicked: section.controller.startLocalMLXPreparation()
            }
        }
    }
}
