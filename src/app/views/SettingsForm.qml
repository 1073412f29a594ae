pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A settings tab's rows, top to bottom, scrolling when they are taller than the window.
Flickable {
    id: form

    default property alias content: rows.data
    // The rows' place inside the form: the tabs' own margins unless a form sets others.
    property real rowsInset: 20
    property real rowsTop: 16
    property alias rowSpacing: rows.spacing

    // Scrolls so that `item`, inside the rows, is wholly in view, once the rows are laid out.
    function reveal(item: Item) {
        revealing.target = item
        revealing.restart()
    }

    clip: true
    contentWidth: form.width
    contentHeight: rows.implicitHeight + 2 * form.rowsTop
    boundsBehavior: Flickable.StopAtBounds
    // A form that fits leaves every drag to its rows (a text area's selection among them).
    interactive: form.contentHeight > form.height
    // Shown whenever the rows are taller than the tab, so that what lies below is seen to be there.
    ScrollBar.vertical: ScrollBar {
        policy: form.contentHeight > form.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    Timer {
        id: revealing

        property Item target: null

        interval: 50
        onTriggered: {
            if (!revealing.target || !revealing.target.visible)
                return
            const top = revealing.target.mapToItem(rows, 0, 0).y + rows.y
            const bottom = top + revealing.target.height
            const limit = Math.max(0, form.contentHeight - form.height)
            if (bottom + 16 > form.contentY + form.height)
                form.contentY = Math.min(limit, bottom + 16 - form.height)
            else if (top - 16 < form.contentY)
                form.contentY = Math.max(0, top - 16)
        }
    }

    ColumnLayout {
        id: rows
        x: form.rowsInset
        y: form.rowsTop
        width: form.width - 2 * form.rowsInset
        spacing: 14
    }
}
