pragma ComponentBehavior: Bound
import QtQuick

// A tab of the settings window, or a part of one shown only at times, made from its own file with
// the properties it requires. The one shown is made with the window's content; the others once
// they are wanted (a tab after the window's first frame, a little at a time) or at once when
// chosen. Once made, it is kept.
Loader {
    id: page

    required property url file
    required property var initialProperties
    // Known from the start, unlike the layout's own index, so that the shown tab is made at once.
    required property bool isCurrent
    required property bool othersWanted

    function makeIfWanted() {
        if (page.isCurrent && page.status !== Loader.Ready) {
            // A tab being made in the background is made again at once: the Loader's own way of
            // finishing it (turning synchronous) may load the file anew without its properties.
            page.source = ""
            page.asynchronous = false
            page.setSource(page.file, page.initialProperties)
        } else if (page.othersWanted && page.status === Loader.Null) {
            page.asynchronous = true
            page.setSource(page.file, page.initialProperties)
        }
    }

    onIsCurrentChanged: page.makeIfWanted()
    onOthersWantedChanged: page.makeIfWanted()
    Component.onCompleted: page.makeIfWanted()
}
