pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Tavik.App

// The settings window, of one fixed size. Its content, and the state the tabs share, is made
// once, hidden, shortly after start (or at the first opening if that comes sooner) and kept while
// the window lives.
Window {
    id: settingsWindow
    objectName: "settings"
    title: "设置"
    width: 560
    height: 540
    minimumWidth: 560
    maximumWidth: 560
    minimumHeight: 540
    maximumHeight: 540
    color: Theme.canvas
    // The window it opens over, inside that window's screen.
    property Window opensOver: null

    function open() {
        // A window of its own, not a transient of the main window it is declared in: transient
        // windows do not count as open when the last window closes, so the application would quit
        // under it. Declared in a window, it is made that window's transient whatever it says.
        settingsWindow.transientParent = null
        preparation.stop()
        // A preparation under way is finished at once.
        content.asynchronous = false
        content.active = true
        if (!settingsWindow.visible && settingsWindow.opensOver && settingsWindow.opensOver.visible)
            WindowOpening.placeOver(settingsWindow, settingsWindow.opensOver)
        settingsWindow.show()
        settingsWindow.raise()
        settingsWindow.requestActivate()
    }

    Loader {
        id: content
        objectName: "settingsContent"
        anchors.fill: parent
        active: false
        asynchronous: true
        // By its file: the Loader cannot make a component declared inline in a bound file, and the
        // tabs' types are then loaded only with it, not before the main window's first showing.
        source: "SettingsView.qml"
    }
    // The content is made, hidden, while the application is idle after start, a little at a time
    // between the main window's frames, so that the first opening only has to show it.
    Timer {
        id: preparation
        objectName: "settingsPreparation"
        interval: 1000
        running: true
        onTriggered: content.active = true
    }
}
