pragma ComponentBehavior: Bound
import QtQuick
import Tavik.Views
import QtQuick.Controls.Basic
import Tavik.App

// The small latency figures beside a caption line: recognition or translation, and the network
// round trip when asked for.
Item {
    id: readout
    objectName: "segmentLatencyReadout"

    // "speechToText" or "translation"
    property string stage: "speechToText"
    // The segment's timing in its wire form, or nothing.
    property var timing: null
    // Milliseconds, or nothing.
    property var networkMilliseconds: null
    property bool showsNetwork: false

    readonly property bool isTranslation: readout.stage === "translation"
    readonly property var stageMilliseconds: {
        if (!readout.timing)
            return null
        const value = readout.isTranslation ? readout.timing.translation_ms : readout.timing.speech_to_text_ms
        return value === undefined ? null : value
    }
    readonly property string stageText: (readout.isTranslation ? "翻译 " : "转写 ")
                                        + LiveStageRules.latencyText(readout.stageMilliseconds)
    readonly property bool hasNetworkValue: readout.networkMilliseconds !== null
                                            && readout.networkMilliseconds !== undefined
    readonly property string networkText: "网络 " + LiveStageRules.latencyText(readout.networkMilliseconds)
    readonly property string help: !readout.isTranslation
                                   ? "该段进入 ASR 队列到生成原文的耗时，包含排队和模型执行"
                                   : readout.showsNetwork
                                     ? "翻译包含排队和模型执行；网络是客户端发送该段最后一个音频帧到收到当前结果的往返时间，已扣除服务端处理"
                                     : "该段翻译任务入队到生成译文的耗时，包含排队和模型执行"

    implicitWidth: readout.showsNetwork ? 150 : 74
    implicitHeight: figures.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: readout.help

    Row {
        id: figures
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9

        Text {
            objectName: "latencyStageText"
            text: readout.stageText
            color: LivePalette.tint(readout.isTranslation ? "cyan" : "green", 0.9)
            font.family: LivePalette.monospaceFamily
            font.pixelSize: 10
            font.weight: Font.DemiBold
            maximumLineCount: 1
        }
        Text {
            objectName: "latencyNetworkText"
            visible: readout.showsNetwork
            text: readout.networkText
            color: LivePalette.tint("orange", readout.hasNetworkValue ? 0.9 : 0.5)
            font.family: LivePalette.monospaceFamily
            font.pixelSize: 10
            font.weight: Font.DemiBold
            maximumLineCount: 1
        }
    }

    HoverHandler {
        id: hover
    }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: readout.help
}
