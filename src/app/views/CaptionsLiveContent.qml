pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views
import Tavik.App

// The captions display: one rolling source caption with its speaker, and beneath it the
// translation line, or the notice in its place.
Column {
    id: captions
    objectName: "captionsLiveContent"

    required property color captionColor
    // The model's notice, or nothing.
    required property var notice
    // Only the shown display follows the model.
    required property bool active

    readonly property var sourceSegment: captions.active ? AppModel.liveCaption.sourceSegment ?? null : null
    readonly property var translationSegment: captions.active ? AppModel.liveCaption.translationSegment ?? null : null
    readonly property bool isTranslationPending: captions.active && AppModel.liveCaption.isSourceTranslationPending
    // Hidden, the display reads no caption: a caption revealed out of sight would still draw a
    // frame for every character.
    readonly property string speaker: captions.active ? AppModel.liveCaption.speaker : ""
    readonly property string source: captions.active ? AppModel.liveCaption.source : ""
    readonly property string translation: captions.active ? AppModel.liveCaption.translation : ""
    readonly property bool showsNotice: captions.notice !== null && captions.notice !== undefined

    // Known only with a remote backend.
    function networkMilliseconds(segment: var): var {
        return segment ? AppModel.segmentNetworkLatencyMilliseconds[String(segment.id)] ?? null : null
    }

    spacing: 8

    RollingCaptionContent {
        id: sourceBlock
        objectName: "captionsSourceBlock"
        width: captions.width
        height: implicitHeight
        transitionID: captions.active ? AppModel.liveCaption.sourceDisplayToken + "|" + captions.speaker : ""
        readableText: captions.source
        reduceMotion: Theme.reduceMotion
        movesContent: true
        payload: ({
            "showsSpeaker": AppModel.liveControls.sessionShowsSpeaker,
            "speaker": captions.speaker,
            "source": captions.source,
            "segment": captions.sourceSegment,
            "color": captions.captionColor
        })
        delegate: Column {
            id: sourceContent
            property var payload
            spacing: 8

            Text {
                objectName: "captionsSpeaker"
                visible: sourceContent.payload.showsSpeaker
                text: sourceContent.payload.speaker.length > 0 ? sourceContent.payload.speaker : "等待声音"
                color: sourceContent.payload.speaker === "我" ? LivePalette.green : LivePalette.cyan
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Row {
                spacing: 12
                ProgressiveCaptionText {
                    objectName: "captionsSource"
                    width: sourceContent.width - (sourceReadout.visible ? sourceReadout.width + 12 : 0)
                    readonly property bool isPlaceholder: sourceContent.payload.source.length === 0
                    targetText: isPlaceholder ? "正在等待字幕…" : sourceContent.payload.source
                    color: LivePalette.withOpacity(sourceContent.payload.color, isPlaceholder ? 0.45 : 1)
                    minimumHeight: 68
                    maximumLines: 2
                    lineHeight: 0.84
                    font.family: Theme.fontFamily
                    font.pixelSize: 28
                    font.weight: Font.DemiBold
                }
                SegmentLatencyReadout {
                    id: sourceReadout
                    objectName: "captionsSourceLatency"
                    anchors.verticalCenter: parent.verticalCenter
                    width: implicitWidth
                    visible: sourceContent.payload.segment !== null
                    stage: "speechToText"
                    timing: sourceContent.payload.segment ? sourceContent.payload.segment.timing ?? null : null
                }
            }
        }
    }

    Item {
        objectName: "captionsSecondaryRow"
        width: captions.width
        height: 48
        clip: true

        NoticeView {
            objectName: "captionsNotice"
            width: Math.min(implicitWidth, parent.width)
            dark: true
            notice: captions.notice
            opacity: captions.showsNotice ? 1 : 0
            Behavior on opacity {
                NumberAnimation {
                    duration: 300
                    easing.type: Easing.OutQuad
                }
            }
        }

        RollingCaptionContent {
            objectName: "captionsTranslationBlock"
            width: parent.width
            height: parent.height
            visible: !captions.showsNotice
            transitionID: captions.active ? AppModel.liveCaption.translationDisplayToken : ""
            readableText: captions.isTranslationPending ? "" : captions.translation
            reduceMotion: Theme.reduceMotion
            movesContent: false
            payload: ({
                "translation": captions.translation,
                "sourceSegment": captions.sourceSegment,
                "translationSegment": captions.translationSegment,
                "pending": captions.isTranslationPending,
                "remote": AppModel.sessionUsesRemoteBackend,
                "color": captions.captionColor
            })
            delegate: Row {
                id: translationContent
                property var payload
                readonly property bool hasSegment: translationContent.payload.sourceSegment !== null
                readonly property bool pending: translationContent.payload.pending
                readonly property string translation: translationContent.payload.translation
                readonly property var latencySegment: translationContent.pending
                                                      ? translationContent.payload.sourceSegment
                                                      : translationContent.payload.translationSegment
                spacing: 12

                ProgressiveCaptionText {
                    objectName: "captionsTranslation"
                    visible: translationContent.hasSegment || translationContent.translation.length > 0
                    width: translationContent.width
                           - (translationReadout.visible ? translationReadout.width + 12 : 0)
                    readonly property bool showsText: !translationContent.pending
                                                      && translationContent.translation.length > 0
                    targetText: translationContent.pending ? "翻译中…"
                                : showsText ? translationContent.translation : "等待翻译…"
                    color: LivePalette.withOpacity(translationContent.payload.color, showsText ? 0.88 : 0.42)
                    outlined: showsText
                    minimumHeight: 46
                    maximumLines: 2
                    lineHeight: 0.88
                    font.family: Theme.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.Medium
                }
                SegmentLatencyReadout {
                    id: translationReadout
                    objectName: "captionsTranslationLatency"
                    anchors.verticalCenter: parent.verticalCenter
                    width: implicitWidth
                    visible: translationContent.hasSegment
                    stage: "translation"
                    timing: translationContent.latencySegment ? translationContent.latencySegment.timing ?? null
                                                              : null
                    showsNetwork: translationContent.payload.remote && !translationContent.pending
                    networkMilliseconds: translationContent.pending ? null
                        : captions.networkMilliseconds(translationContent.payload.translationSegment
                                                       ?? translationContent.payload.sourceSegment)
                }
            }
        }
    }
}
