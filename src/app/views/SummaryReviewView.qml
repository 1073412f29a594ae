pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tavik.Views

// The summary tab: the summary's parts, then the transcript by speaker; an empty state without
// a summary.
Item {
    id: view
    objectName: "summaryReviewView"

    // The wire form, or null.
    property var summary: null
    property var speakerBlocks: []
    property bool dark: Theme.isDark
    readonly property bool hasSummary: view.summary !== null && view.summary !== undefined

    implicitHeight: view.hasSummary ? sections.implicitHeight : 240

    EmptyStageView {
        objectName: "summaryEmptyState"
        anchors.fill: parent
        visible: !view.hasSummary
        dark: view.dark
        symbol: "doc.text.magnifyingglass"
        title: "暂无摘要"
    }
    ColumnLayout {
        id: sections
        width: view.width
        visible: view.hasSummary
        spacing: 24

        SummarySection {
            objectName: "summaryParagraph"
            Layout.fillWidth: true
            dark: view.dark
            title: "摘要"
            items: [view.hasSummary ? (view.summary.summary ?? "") : ""]
            numbered: false
        }
        SummarySection {
            id: summaryDecisions
            objectName: "summaryDecisions"
            Layout.fillWidth: true
            visible: summaryDecisions.items.length > 0
            dark: view.dark
            title: "决策"
            items: view.hasSummary ? (view.summary.decisions ?? []) : []
            numbered: true
        }
        SummarySection {
            id: summaryActionItems
            objectName: "summaryActionItems"
            Layout.fillWidth: true
            visible: summaryActionItems.items.length > 0
            dark: view.dark
            title: "待办"
            items: view.hasSummary ? (view.summary.action_items ?? []) : []
            numbered: true
        }
        SummarySection {
            id: summaryRisks
            objectName: "summaryRisks"
            Layout.fillWidth: true
            visible: summaryRisks.items.length > 0
            dark: view.dark
            title: "风险"
            items: view.hasSummary ? (view.summary.risks ?? []) : []
            numbered: true
        }
        SpeakerDetailSection {
            Layout.fillWidth: true
            dark: view.dark
            blocks: view.speakerBlocks
        }
    }
}
