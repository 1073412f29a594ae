pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tavik.App

// The one visible notice of the view-model, or nothing.
Rectangle {
    id: banner
    objectName: "noticeBanner"

    readonly property var notice: AppModel.notice

    visible: banner.notice !== null && banner.notice !== undefined
    implicitHeight: visible ? message.implicitHeight + 2 * Theme.spacing / 2 : 0
    radius: Theme.cornerRadius
    color: !visible ? "transparent"
                    : banner.notice.level === "error" ? Theme.noticeError
                    : banner.notice.level === "warning" ? Theme.noticeWarning : Theme.noticeInfo

    Label {
        id: message
        objectName: "noticeMessage"
        anchors.fill: parent
        anchors.margins: Theme.spacing / 2
        text: banner.visible ? banner.notice.message : ""
        wrapMode: Text.Wrap
        color: Theme.primaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyFontSize
    }
}
