pragma ComponentBehavior: Bound
import QtQuick
import Tavik.App

// Rolls the captions-display text: a caption with a new `transitionID` replaces the shown one
// (rising in from the bottom while the old one leaves through the top, or only fading) once the
// shown one has been read, while a refinement of the same caption updates it in place (CaptionRoll
// decides). The content is made from `delegate` with the `payload` it shows; the leaving copy keeps
// the payload it had.
Item {
    id: rolling
    objectName: "rollingCaptionContent"

    property string transitionID
    // What a reader reads of the caption: how long it stays before another may replace it.
    property string readableText
    property bool reduceMotion: false
    property bool movesContent: true
    // Made with a `payload` property.
    property Component delegate
    property var payload: null

    readonly property int duration: rolling.reduceMotion ? 120 : 240
    readonly property int easing: rolling.reduceMotion ? Easing.OutQuad : Easing.InOutQuad
    readonly property bool slides: rolling.movesContent && !rolling.reduceMotion
    property Item current: null

    clip: true
    implicitHeight: rolling.current ? rolling.current.implicitHeight : 0

    // Token and texts are published one after another: decide once they all have arrived.
    onTransitionIDChanged: nextTurn.restart()
    onPayloadChanged: nextTurn.restart()
    onDelegateChanged: nextTurn.restart()
    Component.onCompleted: rolling.sync()

    CaptionRoll {
        id: roll
        onPresented: (payload, rolls) => rolling.present(payload, rolls)
    }

    Timer {
        id: nextTurn
        interval: 0
        onTriggered: rolling.sync()
    }

    function sync() {
        if (rolling.delegate)
            roll.offer(rolling.transitionID, rolling.readableText, rolling.payload)
    }

    function present(payload: var, rolls: bool) {
        if (rolling.current && !rolls) {
            rolling.current.payload = payload
            return
        }
        const leaving = rolling.current
        const entering = rolling.delegate.createObject(rolling, {
            "width": Qt.binding(() => rolling.width),
            "payload": payload
        })
        rolling.current = entering
        if (!leaving)
            return
        leaveAnimation.createObject(rolling, {"target": leaving}).start()
        enterAnimation.createObject(rolling, {"target": entering}).start()
    }

    Component {
        id: enterAnimation
        ParallelAnimation {
            id: enter
            property Item target
            NumberAnimation {
                target: enter.target
                property: "y"
                from: rolling.slides ? rolling.height : 0
                to: 0
                duration: rolling.duration
                easing.type: rolling.easing
            }
            NumberAnimation {
                target: enter.target
                property: "opacity"
                from: 0
                to: 1
                duration: rolling.duration
                easing.type: rolling.easing
            }
            onFinished: enter.destroy()
        }
    }
    Component {
        id: leaveAnimation
        ParallelAnimation {
            id: leave
            property Item target
            NumberAnimation {
                target: leave.target
                property: "y"
                to: rolling.slides ? -rolling.height : 0
                duration: rolling.duration
                easing.type: rolling.easing
            }
            NumberAnimation {
                target: leave.target
                property: "opacity"
                to: 0
                duration: rolling.duration
                easing.type: rolling.easing
            }
            onFinished: {
                leave.target.destroy()
                leave.destroy()
            }
        }
    }
}
