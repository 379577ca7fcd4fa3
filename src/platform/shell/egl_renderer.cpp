// The GL renderer of the desktop's display, asked through EGL on the display
// GTK opened, as WebKit asks it: a GLES context made current for a moment,
// then its GL_RENDERER text.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <string_view>

#include "platform/shell/gl_renderer.hpp"

namespace platform::shell {
namespace {

constexpr unsigned gl_renderer = 0x1F01;  // GL_RENDERER, the same in every GL
using GetString = const unsigned char* (*)(unsigned);

bool has_extension(EGLDisplay display, std::string_view name) {
  const char* list = eglQueryString(display, EGL_EXTENSIONS);
  if (list == nullptr) return false;
  for (std::string_view rest(list); !rest.empty();) {
    auto end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The EGL display over GDK's own connection to the display server.
EGLDisplay display_of(GdkDisplay* gdk) {
  EGLenum platform = 0;
  void* native = nullptr;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk)) {
    platform = EGL_PLATFORM_X11_KHR;
    native = gdk_x11_display_get_xdisplay(gdk);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk)) {
    platform = EGL_PLATFORM_WAYLAND_KHR;
    native = gdk_wayland_display_get_wl_display(gdk);
  }
#endif
  if (native == nullptr || !has_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) return EGL_NO_DISPLAY;
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  return get_display != nullptr ? get_display(platform, native, nullptr) : EGL_NO_DISPLAY;
}

// A GLES 2 context current on this thread for its lifetime, drawing to no
// surface where EGL allows it and to a 1×1 pixel buffer where not.
class CurrentContext {
 public:
  explicit CurrentContext(EGLDisplay display) : display_(display) {
    const bool surfaceless = has_extension(display, "EGL_KHR_surfaceless_context");
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                             surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE || eglChooseConfig(display, wanted, &config, 1, &found) != EGL_TRUE ||
        found < 1)
      return;
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
    if (context_ == EGL_NO_CONTEXT) return;
    if (!surfaceless) {
      const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      surface_ = eglCreatePbufferSurface(display, config, size);
      if (surface_ == EGL_NO_SURFACE) return;
    }
    current_ = eglMakeCurrent(display, surface_, surface_, context_) == EGL_TRUE;
  }
  ~CurrentContext() {
    if (current_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  }
  CurrentContext(const CurrentContext&) = delete;
  CurrentContext& operator=(const CurrentContext&) = delete;
  bool current() const { return current_; }

 private:
  EGLDisplay display_;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  bool current_ = false;
};

class EglRendererProbe final : public RendererProbe {
 public:
  std::optional<std::string> renderer() override {
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr) return std::nullopt;
    EGLDisplay display = display_of(gdk);
    // The display is left initialised: EGL hands out one per native display,
    // so it is the one WebKit draws through, and ending it could end theirs.
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return std::nullopt;
    CurrentContext context(display);
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    if (!context.current() || get_string == nullptr) return std::nullopt;
    const unsigned char* name = get_string(gl_renderer);
    if (name == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(name));
  }
};

}  // namespace

std::unique_ptr<RendererProbe> egl_renderer_probe() { return std::make_unique<EglRendererProbe>(); }

}  // namespace platform::shell
