pragma ComponentBehavior: Bound
import QtQuick
import Tavik.App

// A caption that grows as recognition refines it: what it shares with the text on screen stays,
// and the new rest appears one character every 18 ms, unless the reveal is off or motion reduced.
WrappingCaptionText {
    id: progressive
    objectName: "progressiveCaptionText"

    // The caption to show; the drawn part is `visibleText`.
    property string targetText
    property bool animatesReveal: true
    readonly property string visibleText: reveal.visibleText

    text: reveal.visibleText

    CaptionReveal {
        id: reveal
        text: progressive.targetText
        animatesReveal: progressive.animatesReveal
        reduceMotion: Theme.reduceMotion
    }
}
