#pragma once

namespace tavik::test {

// A window that draws all the time, so that each is put away in the middle of its frames.
inline constexpr auto busyWindowQml = R"(
import QtQuick
import QtQuick.Window
Window {
    width: 160; height: 100; color: "black"
    Rectangle {
        width: 20; height: 20; color: "red"
        NumberAnimation on x { from: 0; to: 140; duration: 300; loops: Animation.Infinite }
    }
})";

} // namespace tavik::test
