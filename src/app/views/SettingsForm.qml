pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A settings tab's rows, top to bottom, scrolling when they are taller than the window.
Flickable {
    id: form

    default property alias content: rows.data

    clip: true
    contentWidth: form.width
    contentHeight: rows.implicitHeight + 32
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        policy: form.contentHeight > form.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
    }

    ColumnLayout {
        id: rows
        x: 20
        y: 16
        width: form.width - 40
        spacing: 14
    }
}
