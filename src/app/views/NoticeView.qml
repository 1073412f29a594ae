pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tavik.Views

// One notice as a tinted banner: the level's symbol and the message, and an optional link-style
// action. `notice` is a userNotice (level "info" | "warning" | "error", message), from the model or
// NoticeRules; without one nothing shows.
Rectangle {
    id: banner
    objectName: "noticeView"

    property var notice: null
    // For dark backgrounds such as the live window.
    property bool dark: false
    property string actionTitle
    // A function, called when the action is pressed; none: no action.
    property var action: null

    readonly property bool hasNotice: banner.notice !== null && banner.notice !== undefined
    readonly property string level: banner.hasNotice ? banner.notice.level : "info"
    readonly property string message: banner.hasNotice ? banner.notice.message : ""
    readonly property WorkspacePalette tints: Theme.colorsFor(banner.dark || Theme.isDark)
    readonly property color tint: banner.level === "error" ? banner.tints.red
                                  : banner.level === "warning" ? banner.tints.orange : banner.tints.blue
    readonly property string symbol: banner.level === "error" ? "xmark.octagon.fill"
                                     : banner.level === "warning" ? "exclamationmark.triangle.fill"
                                     : "info.circle.fill"
    readonly property color foreground: banner.dark ? "white" : banner.tint
    readonly property bool showsAction: banner.actionTitle.length > 0 && typeof banner.action === "function"

    // A notice that comes is scrolled into view by the settings form around it, if any: it may lie
    // below the window's lower edge. Called as `notice` changes, it reads `notice` itself: the
    // bindings on it (hasNotice) may not have taken the new value yet.
    function revealInForm() {
        if (banner.notice === null || banner.notice === undefined)
            return
        for (let up = banner.parent; up; up = up.parent) {
            const form = up as SettingsForm
            if (form) {
                form.reveal(banner)
                return
            }
        }
    }

    onNoticeChanged: banner.revealInForm()
    Component.onCompleted: banner.revealInForm()

    visible: banner.hasNotice
    implicitWidth: content.implicitWidth + 20
    implicitHeight: banner.hasNotice ? content.implicitHeight + 16 : 0
    radius: 6
    color: Qt.rgba(banner.tint.r, banner.tint.g, banner.tint.b, banner.dark ? 0.28 : 0.10)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5

            SymbolIcon {
                objectName: "noticeIcon"
                Layout.alignment: Qt.AlignTop
                // Centred on the first line of the message.
                Layout.topMargin: Math.max(0, (messageText.font.pixelSize * 1.45 - 11) / 2)
                implicitWidth: 11
                implicitHeight: 11
                name: banner.symbol
                color: banner.foreground
            }
            Text {
                id: messageText
                objectName: "noticeMessage"
                Layout.fillWidth: true
                text: banner.message
                color: banner.foreground
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionFontSize
            }
        }
        WorkspaceButton {
            id: actionButton
            objectName: "noticeAction"
            Layout.alignment: Qt.AlignTop
            visible: banner.showsAction
            text: banner.actionTitle
            onClicked: banner.action.call(banner)

            contentItem: Row {
                spacing: 3
                Text {
                    objectName: "noticeActionTitle"
                    text: actionButton.text
                    color: banner.foreground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionFontSize
                    font.underline: actionButton.hovered
                }
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 11
                    height: 11
                    name: "arrow.up.forward.app"
                    color: banner.foreground
                }
            }
        }
    }
}
