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
    if (chosen == Renderer::software) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Each window drawn on a thread of its own: the main thread, which carries the meeting's
        // audio and channels, only hands over what changed. Windows are destroyed through
        // WindowRetirement, which this loop needs.
        if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
            qputenv("QSG_RENDER_LOOP", "threaded");
    }
    qCInfo(lcApp).noquote() << u"scene graph renderer chosen renderer=%1 opengl=\"%2\" asked_ms=%3 waited_ms=%4 render_loop=%5"_s.arg(
        chosen == Renderer::software ? u"software"_s : u"opengl"_s, renderer.value_or(u"none"_s),
        QString::number(m_asked.elapsed()), QString::number(m_asked.elapsed() - waitedFrom),
        qEnvironmentVariable("QSG_RENDER_LOOP", u"default"_s));
    m_probe.reset();
}

} // namespace tavik
