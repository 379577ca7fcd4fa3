#include "platform/shell/gl_renderer.hpp"

#include <gtest/gtest.h>

namespace {

using platform::shell::draws_without_gl;
using platform::shell::is_software_renderer;

// Answers with a fixed renderer and counts the questions.
class FakeProbe final : public platform::shell::RendererProbe {
 public:
  explicit FakeProbe(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<std::string> renderer() override {
    ++asked;
    return name_;
  }
  int asked = 0;

 private:
  std::optional<std::string> name_;
};

TEST(GlRenderer, SoftwareRenderersAreToldFromGpusByTheirName) {
  struct Row {
    const char* renderer;
    bool software;
  } rows[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
      {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      // GPUs, some of whose drivers are built with LLVM too.
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"D3D12 (NVIDIA GeForce RTX 3060)", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_software_renderer(row.renderer), row.software) << row.renderer;
}

TEST(GlRenderer, TheRendererDecidesUnlessMesaIsToldToDrawInSoftware) {
  struct Row {
    const char* always_software;  // LIBGL_ALWAYS_SOFTWARE, or unset
    std::optional<std::string> renderer;
    bool without_gl;
    bool asked;
  } rows[] = {
      {nullptr, "llvmpipe (LLVM 15.0.6, 256 bits)", true, true},
      {nullptr, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, true},
      // No GL context could be made: WebKit's own default stands.
      {nullptr, std::nullopt, false, true},
      // Mesa's true values force software whatever the GPU, so the probe
      // need not run.
      {"1", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true, false},
      {"true", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true, false},
      {"YES", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true, false},
      {"y", std::nullopt, true, false},
      // Its false values and anything else leave the renderer to decide.
      {"0", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, true},
      {"false", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, true},
      {"", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, true},
      {"0", "llvmpipe (LLVM 15.0.6, 256 bits)", true, true},
  };
  for (const Row& row : rows) {
    FakeProbe probe(row.renderer);
    const std::string name = std::string(row.always_software ? row.always_software : "(unset)") + " / " +
                             row.renderer.value_or("(none)");
    EXPECT_EQ(draws_without_gl(probe, row.always_software), row.without_gl) << name;
    EXPECT_EQ(probe.asked > 0, row.asked) << name;
  }
}

}  // namespace
