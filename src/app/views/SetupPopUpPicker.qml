pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tavik.Views

// A pop-up choice of the start screen, of an array or a sequence of entries or a list model. It shows
// `currentValue` as the owner gives it and reports a pick through `picked`; the owner decides
// whether the value changes.
ComboBox {
    id: picker

    // The value shown; none that matches an entry shows an empty selection.
    property var value
    readonly property WorkspacePalette colors: Theme.colors
    // Raised once the combo box holds the rows a list model changed in place.
    property int rowsRevision: 0

    signal picked(var value)

    // `revision` only makes a binding look again.
    function indexFor(value: var, revision: int): int {
        const entries = picker.model ?? []
        if (entries.length === undefined)
            return picker.indexOfValue(value)
        for (let i = 0; i < entries.length; ++i) {
            if (entries[i][picker.valueRole] === value)
                return i
        }
        return -1
    }
    function lookUpAgain() {
        ++picker.rowsRevision
    }

    implicitHeight: 28
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodyFontSize
    currentIndex: picker.indexFor(picker.value, picker.rowsRevision + picker.count)
    displayText: picker.currentIndex >= 0 ? picker.currentText : ""
    onActivated: index => {
        const chosen = picker.valueAt(index)
        // The model's answer, not the click, decides what is shown.
        picker.currentIndex = Qt.binding(() => picker.indexFor(picker.value, picker.rowsRevision + picker.count))
        picker.picked(chosen)
    }

    // The combo box takes in a list model's change after its own handlers, so the look-up waits
    // for the next turn of the event loop.
    Timer {
        id: lookUpTimer
        interval: 0
        onTriggered: picker.lookUpAgain()
    }
    Connections {
        target: picker.model?.rowCount ? picker.model : null
        function onModelReset() { lookUpTimer.restart() }
        function onRowsInserted() { lookUpTimer.restart() }
        function onRowsRemoved() { lookUpTimer.restart() }
        function onRowsMoved() { lookUpTimer.restart() }
        function onDataChanged() { lookUpTimer.restart() }
    }

    delegate: ItemDelegate {
        required property var model
        required property int index

        width: ListView.view.width
        // A list model's row has the role; an array's or a sequence's row holds the whole entry,
        // which a row on its way out of a replaced sequence no longer has.
        text: (picker.model?.rowCount ? model[picker.textRole] : model.modelData?.[picker.textRole]) ?? ""
        palette.text: picker.palette.text
        palette.highlightedText: picker.palette.highlightedText
        font.weight: picker.currentIndex === index ? Font.DemiBold : Font.Normal
        highlighted: picker.highlightedIndex === index
        hoverEnabled: picker.hoverEnabled
    }
    contentItem: Text {
        leftPadding: 8
        rightPadding: picker.indicator.width + 4
        text: picker.displayText
        color: picker.colors.ink
        opacity: picker.enabled ? 1 : 0.5
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font: picker.font
    }
    indicator: SymbolIcon {
        x: picker.width - width - 8
        y: (picker.height - height) / 2
        width: 10
        height: 10
        name: "chevron.up.chevron.down"
        color: picker.colors.secondaryLabel
    }
    background: Rectangle {
        radius: 6
        color: picker.colors.surface
        border.width: 1
        border.color: picker.colors.border
    }
}
