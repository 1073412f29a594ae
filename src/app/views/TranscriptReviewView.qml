pragma ComponentBehavior: Bound
import QtQuick
import Tavik.App
import Tavik.Views

// The transcript tab: every segment as a row, all built at once; the row chosen for playback
// highlighted.
Item {
    id: list
    objectName: "transcriptReviewView"

    // The transcript (a SegmentListModel).
    property SegmentListModel segments: null
    property var selectedSegmentID: null
    property bool dark: Theme.isDark
    readonly property int count: list.segments ? list.segments.count : 0

    signal select(var segmentID)

    function segmentID(row: int): var {
        const rows = list.segments
        return rows && row >= 0 && row < list.count ? rows.data(rows.index(row, 0), SegmentListModel.IdRole) : null
    }

    // Where the row of `segmentID` lies in this view; null when no row shows it.
    function rowBounds(segmentID: var): var {
        for (let row = 0; row < rowRepeater.count; ++row) {
            const shown = rowRepeater.itemAt(row) as TranscriptRow
            if (shown && shown.segmentID === segmentID)
                return {y: rows.y + shown.y, height: shown.height}
        }
        return null
    }

    implicitHeight: list.count === 0 ? 240 : rows.implicitHeight

    EmptyStageView {
        objectName: "transcriptEmptyState"
        anchors.fill: parent
        visible: list.count === 0
        dark: list.dark
        symbol: "text.bubble"
        title: "暂无逐字稿"
    }
    Column {
        id: rows
        width: list.width
        visible: list.count > 0

        Repeater {
            id: rowRepeater
            model: list.segments

            TranscriptRow {
                id: transcriptRow
                width: rows.width
                dark: list.dark
                segmentID: list.segmentID(transcriptRow.index)
                isSelected: list.selectedSegmentID !== null && list.selectedSegmentID !== undefined
                            && transcriptRow.segmentID === list.selectedSegmentID
                onSelected: list.select(transcriptRow.segmentID)
            }
        }
    }
}
