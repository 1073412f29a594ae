#pragma once

#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <optional>

namespace tavik {

class OpenGLRendererProbe;

// How the windows are drawn. Where the desktop's OpenGL is a rasteriser running on the processor
// (virtual machines, remote desktops, machines without a graphics driver), Qt Quick's OpenGL
// renderer draws every window whole on every frame through it, which costs a meeting's captions a
// large share of a core; Qt Quick's own software renderer repaints only what changed.
class SceneGraphChoice {
public:
    enum class Renderer { openGL, software };

    // Software when no OpenGL context could be made or the renderer named is one on the processor.
    static Renderer choose(const std::optional<QString> &openGLRenderer);

    // Starts asking the driver in the background, unless the user chose a renderer through Qt's
    // own environment variables. Right after the application is made.
    SceneGraphChoice();
    ~SceneGraphChoice();

    // Waits for the driver's answer and applies the choice; before the first window is made.
    void apply();

private:
    std::unique_ptr<OpenGLRendererProbe> m_probe;
    QElapsedTimer m_asked;
};

} // namespace tavik
