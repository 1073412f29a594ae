/*
 * Checks which renderer SceneGraphChoice picks for a given OpenGL renderer name: software for the
 * known processor rasterisers or when OpenGL is absent, and OpenGL for other names, such as virgl.
 */
#include "app/shell/SceneGraphChoice.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

TEST(SceneGraphChoiceTest, RasterisersOnTheProcessorAndNoOpenGLGetTheSoftwareRenderer)
{
    using Renderer = SceneGraphChoice::Renderer;
    struct Row {
        // No value means that there is no OpenGL at all; the failure text prints it as "none".
        std::optional<QString> openGL;
        Renderer chosen;
    };
    for (const Row &row : {
             Row{std::nullopt, Renderer::software},
             Row{u"llvmpipe (LLVM 15.0.6, 256 bits)"_s, Renderer::software},
             Row{u"softpipe"_s, Renderer::software},
             Row{u"Software Rasterizer"_s, Renderer::software},
             Row{u"SWR (LLVM 8.0.1, 256 bits)"_s, Renderer::software},
             // A graphics card whose driver compiles its shaders with LLVM draws on the card.
             Row{u"Mesa DRI Example GPU (LLVM 15.0.6, DRM 3.49)"_s, Renderer::openGL},
             Row{u"virgl"_s, Renderer::openGL},
             Row{u""_s, Renderer::openGL},
         }) {
        EXPECT_EQ(SceneGraphChoice::choose(row.openGL), row.chosen) << row.openGL.value_or(u"none"_s).toStdString();
    }
}

} // namespace
