#include "platform/graphics/OpenGLRendererProbe.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>

namespace tavik {

OpenGLRendererProbe::OpenGLRendererProbe()
{
    QThread *const gui = QThread::currentThread();
    m_thread.reset(QThread::create([this, gui] {
        auto context = std::make_unique<QOpenGLContext>();
        if (!context->create())
            return;
        // Read and dropped on the GUI thread, where the surface is made; the context's share
        // group goes along, or it would wait for this thread's ended event loop to be deleted.
        context->shareGroup()->moveToThread(gui);
        context->moveToThread(gui);
        m_context = std::move(context);
    }));
    m_thread->start();
}

OpenGLRendererProbe::~OpenGLRendererProbe()
{
    m_thread->wait();
}

std::optional<QString> OpenGLRendererProbe::rendererName()
{
    m_thread->wait();
    const std::unique_ptr<QOpenGLContext> context = std::move(m_context);
    if (!context)
        return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface))
        return std::nullopt;
    std::optional<QString> renderer;
    if (const auto *name = reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER)))
        renderer = QString::fromUtf8(name);
    context->doneCurrent();
    return renderer;
}

} // namespace tavik
