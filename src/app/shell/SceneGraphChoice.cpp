#include "app/shell/SceneGraphChoice.h"

#include "core/util/LogCategories.h"
#include "platform/graphics/OpenGLRendererProbe.h"

#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace tavik {

SceneGraphChoice::Renderer SceneGraphChoice::choose(const std::optional<QString> &openGLRenderer)
{
    if (!openGLRenderer)
        return Renderer::software;
    // Mesa's rasterisers on the processor, as their drivers name them.
    for (const QString &name : {u"llvmpipe"_s, u"softpipe"_s, u"software rasterizer"_s})
        if (openGLRenderer->contains(name, Qt::CaseInsensitive))
            return Renderer::software;
    if (openGLRenderer->startsWith(u"SWR "_s))
        return Renderer::software;
    return Renderer::openGL;
}

SceneGraphChoice::SceneGraphChoice()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    m_asked.start();
    m_probe = std::make_unique<OpenGLRendererProbe>();
}

SceneGraphChoice::~SceneGraphChoice() = default;

void SceneGraphChoice::apply()
{
    if (!m_probe) {
        qCInfo(lcApp) << "scene graph renderer left to the environment";
        return;
    }
    const qint64 waitedFrom = m_asked.elapsed();
    const std::optional<QString> renderer = m_probe->rendererName();
    const Renderer chosen = choose(renderer);
    // On the software renderer's own default loop, drawn on the main thread: its threaded loop
    // repaints what changed in the scene but not what the window system exposes, so that without
    // a compositor a window uncovered kept the pixels of the one that had covered it.
    if (chosen == Renderer::software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(lcApp).noquote()
        << u"scene graph renderer chosen renderer=%1 opengl=\"%2\" asked_ms=%3 waited_ms=%4 render_loop=%5"_s.arg(
               chosen == Renderer::software ? u"software"_s : u"opengl"_s, renderer.value_or(u"none"_s),
               QString::number(m_asked.elapsed()), QString::number(m_asked.elapsed() - waitedFrom),
               qEnvironmentVariable("QSG_RENDER_LOOP", u"default"_s));
    m_probe.reset();
}

} // namespace tavik
