import QtQuick
import QtQuick.Window

// The settings window, of one fixed size. Its content, and the state the tabs share, is made
// when the window is first opened and kept while the window lives.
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

    function open() {
        // A window of its own, not a transient of the main window it is declared in: transient
        // windows do not count as open when the last window closes, so the application would quit
        // under it. Declared in a window, it is made that window's transient whatever it says.
        settingsWindow.transientParent = null
        content.active = true
        settingsWindow.show()
        settingsWindow.raise()
        settingsWindow.requestActivate()
    }

    Loader {
        id: content
        objectName: "settingsContent"
        anchors.fill: parent
        active: false
        sourceComponent: SettingsView {}
    }
}
