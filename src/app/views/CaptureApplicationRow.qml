pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tavik.Views

// One application in the picker: icon, name and detail, and a check mark when it is the choice.
WorkspaceButton {
    id: row

    // A captureApp, with its row's second line and mark from the applications' list.
    required property var app
    required property string detailText
    required property bool isSelected
    readonly property WorkspacePalette colors: Theme.colors

    leftInset: 6
    rightInset: 6
    leftPadding: 6
    rightPadding: 6
    implicitHeight: 44
    text: row.app.name
    Accessible.name: row.app.name
    Accessible.description: row.isSelected ? "已选择" : row.detailText

    contentItem: Rectangle {
        objectName: "rowBackground"
        implicitHeight: 44
        radius: 6
        color: row.isSelected ? Qt.rgba(row.colors.accent.r, row.colors.accent.g, row.colors.accent.b, 0.14)
                              : row.hovered ? Qt.rgba(row.colors.ink.r, row.colors.ink.g, row.colors.ink.b, 0.06)
                                            : "transparent"

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 10

            CaptureApplicationIcon {
                app: row.app
                size: 28
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "rowName"
                    Layout.fillWidth: true
                    text: row.app.name
                    color: row.colors.ink
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.calloutFontSize
                }
                Text {
                    objectName: "rowDetail"
                    Layout.fillWidth: true
                    text: row.detailText
                    color: row.colors.secondaryLabel
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionFontSize
                }
            }
            Item {
                Layout.minimumWidth: 8
                Layout.preferredWidth: 8
            }
            SymbolIcon {
                objectName: "rowCheckmark"
                visible: row.isSelected
                implicitWidth: 12
                implicitHeight: 12
                name: "checkmark"
                color: row.colors.accent
            }
        }
    }
}
