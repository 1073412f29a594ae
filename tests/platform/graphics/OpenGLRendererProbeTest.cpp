#include "X11TestSupport.h"

#include "platform/graphics/OpenGLRendererProbe.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

// The probe's context makes Mesa's GLX keep a buffer its driver points to; the driver is unloaded
// at exit and the buffer is reported lost. The driver keeps no frame pointers, so only a whole
// stack reaches the library the suppression names.
extern "C" const char *__lsan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libGLX_mesa.so\n";
}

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
