// Whether the web views draw with GL compositing. A software GL renderer
// composites every frame on the CPU, and an endless animation makes that 60
// frames a second: where GL is software, the views draw without it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::shell {

// Asks the system which GL renderer the web views would draw with.
class RendererProbe {
 public:
  virtual ~RendererProbe() = default;
  // The renderer's GL_RENDERER text, or nothing when no GL context could be made.
  virtual std::optional<std::string> renderer() = 0;
};

// True for a renderer that rasterises on the CPU (Mesa's llvmpipe, softpipe
// and swrast, Windows' WARP under WSL), by its GL_RENDERER text.
bool is_software_renderer(std::string_view renderer);

// True when the views should draw without GL: the environment forces Mesa's
// software renderer (`always_software` is LIBGL_ALWAYS_SOFTWARE, or null), or
// the probe names a software renderer. An unknown renderer keeps GL.
bool draws_without_gl(RendererProbe& probe, const char* always_software);

// The probe of the default GDK display, through EGL on its native display as
// WebKit itself draws. Call it on the main thread after GTK is initialised.
std::unique_ptr<RendererProbe> egl_renderer_probe();

}  // namespace platform::shell
