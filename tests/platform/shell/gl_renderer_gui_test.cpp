// How the real web views draw, chosen by the GL renderer of the display.
// Under Xvfb GL is Mesa's llvmpipe.
#include <cstdlib>

#include "gui_harness.hpp"
#include "platform/shell/gl_renderer.hpp"

namespace {

// Takes the place of the EGL probe, so a test can pretend to run on a GPU that the display does
// not have.
class NamedRenderer final : public platform::shell::RendererProbe {
 public:
  explicit NamedRenderer(std::string name) : name_(std::move(name)) {}
  std::optional<std::string> renderer() override { return name_; }

 private:
  std::string name_;
};

WebKitHardwareAccelerationPolicy policy_of(WebKitWebView* view) {
  return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
}

// Read from fresh settings instead of naming a constant, so the tests hold whichever default the
// installed WebKitGTK has. The caller of webkit_settings_new owns the object, hence the unref.
WebKitHardwareAccelerationPolicy webkits_default() {
  WebKitSettings* settings = webkit_settings_new();
  auto policy = webkit_settings_get_hardware_acceleration_policy(settings);
  g_object_unref(settings);
  return policy;
}

TEST(GlRenderer, EglNamesTheDisplaysSoftwareRenderer) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto renderer = platform::shell::egl_renderer_probe()->renderer();
  ASSERT_TRUE(renderer) << "no GL context could be made on the display";
  EXPECT_TRUE(platform::shell::is_software_renderer(*renderer)) << *renderer;
}

TEST(GlRenderer, OnSoftwareGlBothPagesDrawWithoutIt) {
  // Left set to a true value, the variable would decide the policy by itself and the probe's
  // answer would not be tested.
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  gui::Harness harness;  // the real probe
  harness.start();
  for (WebKitWebView* view : {harness.main_view(), harness.ves_view()})
    EXPECT_EQ(policy_of(view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page's script still runs and has set its view with acceleration off.
  EXPECT_EQ(gui::eval(harness.main_view(), "return document.body.dataset.view;"), "main");
}

TEST(GlRenderer, OnAGpuWebKitsDefaultStays) {
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Were the default already NEVER, the comparison at the end could not tell a kept default from
  // acceleration switched off.
  ASSERT_NE(webkits_default(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  platform::shell::Options options;
  options.renderer_probe = std::make_shared<NamedRenderer>("Mesa Intel(R) UHD Graphics 620 (KBL GT2)");
  gui::Harness harness(std::move(options));
  harness.start();
  for (WebKitWebView* view : {harness.main_view(), harness.ves_view()}) EXPECT_EQ(policy_of(view), webkits_default());
}

}  // namespace
