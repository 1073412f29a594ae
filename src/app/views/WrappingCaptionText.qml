pragma ComponentBehavior: Bound
import QtQuick

// Caption text wrapped over at most `maximumLines` lines (0: unlimited), starting at the top left
// of a box at least `minimumHeight` tall, with an optional thin black outline.
Item {
    id: caption
    objectName: "wrappingCaptionText"

    property string text
    property font font
    property color color: "white"
    property real minimumHeight: 0
    property int maximumLines: 0
    property bool outlined: false
    // Line spacing as a share of the font's own: the CJK face's lines are taller than captions need.
    property real lineHeight: 1

    // Where the black copies sit around the coloured text, in this drawing order.
    readonly property var outlineOffsets: [Qt.point(-1.2, -1.2), Qt.point(0, -1.4), Qt.point(1.2, -1.2),
        Qt.point(-1.4, 0), Qt.point(1.4, 0), Qt.point(-1.2, 1.2), Qt.point(0, 1.4), Qt.point(1.2, 1.2)]

    implicitWidth: face.implicitWidth
    implicitHeight: Math.max(caption.minimumHeight, face.implicitHeight)
    Accessible.role: Accessible.StaticText
    Accessible.name: caption.text

    Repeater {
        model: caption.outlined ? caption.outlineOffsets : []

        Text {
            required property point modelData
            objectName: "captionOutline"
            x: modelData.x
            y: modelData.y
            width: caption.width
            text: caption.text
            font: caption.font
            color: "black"
            wrapMode: Text.Wrap
            maximumLineCount: caption.maximumLines > 0 ? caption.maximumLines : 2147483647
            lineHeight: caption.lineHeight
            elide: Text.ElideNone
            textFormat: Text.PlainText
            Accessible.ignored: true
        }
    }
    Text {
        id: face
        objectName: "captionFace"
        width: caption.width
        text: caption.text
        font: caption.font
        color: caption.color
        wrapMode: Text.Wrap
        maximumLineCount: caption.maximumLines > 0 ? caption.maximumLines : 2147483647
        lineHeight: caption.lineHeight
        textFormat: Text.PlainText
        Accessible.ignored: true
    }
}
