#include "X11TestSupport.h"

#include "platform/graphics/OpenGLRendererProbe.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The test command's X server has no graphics card: its OpenGL is Mesa's rasteriser.
TEST(OpenGLRendererProbeTest, NamesTheDisplaysRenderer)
{
    TAVIK_REQUIRE_X11();
    OpenGLRendererProbe probe;
    const std::optional<QString> renderer = probe.rendererName();
    ASSERT_TRUE(renderer.has_value());
    EXPECT_TRUE(renderer->contains(u"llvmpipe"_s)) << renderer->toStdString();
}

} // namespace
