pragma ComponentBehavior: Bound
import QtQuick
import Tavik.App
import Tavik.Views
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One finished segment of the meeting history: speaker chip, the source line with its recognition
// latency, the translation (or its status) with translation and network latency, and a retry of
// the translation. A tap selects the segment's moment in the recording.
Item {
    id: row
    objectName: "meetingCaptionRow"

    property var segmentID
    // Named as the segment's wire keys, so that a list model's rows fill them.
    required property string speaker
    required property string source
    required property string text
    required property string translation
    required property var timing
    property bool showsSpeaker: true
    property color textColor: "white"
    property var networkMilliseconds: null
    property bool showsNetwork: false
    // Shown while the segment has no translation; nothing: "翻译中…".
    required property var translationStatus
    property bool showsTranslationRetry: false
    property bool isRetryingTranslation: false
    // How much of the row shows beneath the top edge of its list, in pixels: a row scrolled nearly
    // out fades with it, so that no sliver of it is left under the toolbar.
    property real shownHeight: row.height
    readonly property real edgeOpacity: Math.max(0, Math.min(1, row.shownHeight / 24))

    signal retryTranslation()
    signal selectPlayback()

    readonly property bool hasTranslation: row.translation.length > 0
    readonly property string translationLine: row.hasTranslation ? row.translation
                                              : typeof row.translationStatus === "string" ? row.translationStatus
                                              : "翻译中…"

    implicitHeight: Math.max(50, content.implicitHeight + 12)
    Accessible.role: Accessible.Button
    Accessible.name: row.text
    Accessible.description: "选择此字幕的录音时间点，会议结束后可回听"

    TapHandler {
        onTapped: row.selectPlayback()
    }

    RowLayout {
        id: content
        objectName: "meetingRowContent"
        opacity: row.edgeOpacity
        // A row scrolled out above the list (kept by its cache) leaves the scene, so that frames
        // do not walk what they cannot show.
        visible: row.edgeOpacity > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Item {
            objectName: "meetingRowSpeakerSlot"
            visible: row.showsSpeaker
            Layout.preferredWidth: 58
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 4
            implicitHeight: chip.implicitHeight

            SpeakerLabelEditor {
                id: chip
                objectName: "meetingRowSpeaker"
                width: 58
                segmentID: row.segmentID ?? 0
                source: row.source
                speaker: row.speaker
                color: row.speaker === "我" ? LivePalette.green : LivePalette.cyan
                dark: true
                startsPresented: AppModel.uiPreviewStage === "live-speaker-editor"
                                 && row.segmentID === SpeakerNameRules.previewEditorSegmentID
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                ProgressiveCaptionText {
                    objectName: "meetingRowText"
                    Layout.fillWidth: true
                    targetText: row.text
                    animatesReveal: false
                    minimumHeight: 25
                    lineHeight: 0.88
                    color: row.textColor
                    font.family: Theme.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                SegmentLatencyReadout {
                    Layout.preferredWidth: implicitWidth
                    Layout.alignment: Qt.AlignVCenter
                    stage: "speechToText"
                    timing: row.timing
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                ProgressiveCaptionText {
                    objectName: "meetingRowTranslation"
                    Layout.fillWidth: true
                    targetText: row.translationLine
                    animatesReveal: false
                    minimumHeight: 22
                    lineHeight: 0.88
                    outlined: row.hasTranslation
                    color: LivePalette.withOpacity(row.textColor, row.hasTranslation ? 0.82 : 0.42)
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: Font.Medium
                }
                SegmentLatencyReadout {
                    Layout.preferredWidth: implicitWidth
                    Layout.alignment: Qt.AlignVCenter
                    stage: "translation"
                    timing: row.timing
                    networkMilliseconds: row.networkMilliseconds
                    showsNetwork: row.showsNetwork
                }
                Item {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 22
                    Accessible.ignored: !retry.visible

                    WorkspaceButton {
                        id: retry
                        objectName: "meetingRowRetry"
                        anchors.fill: parent
                        visible: row.showsTranslationRetry || row.isRetryingTranslation
                        enabled: !row.isRetryingTranslation
                        Accessible.name: row.isRetryingTranslation ? "正在重新翻译" : "重新翻译此段"
                        ToolTip.visible: retry.hovered
                        ToolTip.delay: 600
                        ToolTip.text: retry.Accessible.name
                        onClicked: row.retryTranslation()

                        contentItem: Item {
                            BusyIndicator {
                                anchors.centerIn: parent
                                visible: row.isRetryingTranslation
                                running: row.isRetryingTranslation
                                width: 12
                                height: 12
                                padding: 0
                                palette.dark: LivePalette.cyan
                            }
                            SymbolIcon {
                                anchors.centerIn: parent
                                visible: !row.isRetryingTranslation
                                width: 11
                                height: 11
                                name: "arrow.clockwise"
                                color: LivePalette.cyan
                            }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        opacity: row.edgeOpacity
        visible: row.edgeOpacity > 0
        color: Qt.rgba(1, 1, 1, 0.12)
    }
}
