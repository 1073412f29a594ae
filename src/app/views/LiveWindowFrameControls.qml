pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window

// What a title-less live window has in place of its frame: dragging its background moves it, and
// its edges resize it within the window's own size limits (a window whose height is locked is only
// widened). Lies under the content, so that the content's controls keep their clicks.
Item {
    id: controls

    required property Window window
    // Whether the bottom edge resizes; the pinned panel keeps the stage's height.
    property bool resizesHeight: false
    readonly property int edgeWidth: 6

    DragHandler {
        target: null
        onActiveChanged: if (active) controls.window.startSystemMove()
    }

    MouseArea {
        objectName: "liveWindowLeftEdge"
        width: controls.edgeWidth
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        cursorShape: Qt.SizeHorCursor
        onPressed: controls.window.startSystemResize(Qt.LeftEdge)
    }
    MouseArea {
        objectName: "liveWindowRightEdge"
        width: controls.edgeWidth
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        cursorShape: Qt.SizeHorCursor
        onPressed: controls.window.startSystemResize(Qt.RightEdge)
    }
    MouseArea {
        objectName: "liveWindowBottomEdge"
        visible: controls.resizesHeight
        height: controls.edgeWidth
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        cursorShape: Qt.SizeVerCursor
        onPressed: controls.window.startSystemResize(Qt.BottomEdge)
    }
}
