#pragma once

#include <QString>

#include <memory>
#include <optional>

class QOpenGLContext;
class QThread;

namespace tavik {

// The name the display's OpenGL driver gives its renderer (GL_RENDERER), read from a context made
// for the asking and dropped again. Loading the driver can take a fifth of a second, so the context
// is made on a thread of its own while the caller goes on; the surface to read it through needs
// the GUI thread, and is cheap once the driver is loaded.
class OpenGLRendererProbe {
public:
    // Starts loading the driver; call on the GUI thread of a GUI application.
    OpenGLRendererProbe();
    ~OpenGLRendererProbe();

    // Waits for the driver and reads the name: nullopt when no context could be made. Once.
    std::optional<QString> rendererName();

private:
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QThread> m_thread;
};

} // namespace tavik
