pragma ComponentBehavior: Bound
import QtQuick

// Rolls the captions-display text: a caption with a new `transitionID` replaces the shown one
// (rising in from the bottom while the old one leaves through the top, or only fading), while a
// refinement of the same caption updates it in place. The content is made from `delegate` with the
// `payload` it shows; the leaving copy keeps the payload it had.
Item {
    id: rolling
    objectName: "rollingCaptionContent"

    property string transitionID
    property bool reduceMotion: false
    property bool movesContent: true
    // Made with a `payload` property.
    property Component delegate
    property var payload: null

    readonly property int duration: rolling.reduceMotion ? 120 : 240
    readonly property int easing: rolling.reduceMotion ? Easing.OutQuad : Easing.InOutQuad
    readonly property bool slides: rolling.movesContent && !rolling.reduceMotion
    property Item current: null
    property string currentID

    clip: true
    implicitHeight: rolling.current ? rolling.current.implicitHeight : 0

    // Token and texts are published one after another: decide once they all have arrived.
    onTransitionIDChanged: nextTurn.restart()
    onPayloadChanged: nextTurn.restart()
    onDelegateChanged: nextTurn.restart()
    Component.onCompleted: rolling.sync()

    Timer {
        id: nextTurn
        interval: 0
        onTriggered: rolling.sync()
    }

    function sync() {
        if (!rolling.delegate)
            return
        if (rolling.current && rolling.currentID === rolling.transitionID) {
            rolling.current.payload = rolling.payload
            return
        }
        const leaving = rolling.current
        const entering = rolling.delegate.createObject(rolling, {
            "width": Qt.binding(() => rolling.width),
            "payload": rolling.payload
        })
        rolling.current = entering
        rolling.currentID = rolling.transitionID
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
