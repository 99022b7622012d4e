/*
 * Runs the wizard without a window. WizardHarness owns a Dear ImGui context of 960 x 600, a
 * RecordingCanvas and the wizard. Each Frame clears the canvas, runs one ImGui frame of the
 * wizard, and answers texture requests as a renderer would. RecordingCanvas logs each text, shape
 * and tooltip before drawing it as its base Canvas does, so tests can find what was drawn by text,
 * or by kind and first point. The mouse helpers queue ImGui input events and then run a frame, so
 * the wizard sees each step.
 */
#include "ui/wizard_harness.h"

#include <cmath>

#include "ui/wizard_assets.h"

namespace vellmora::testing {
namespace {

// Half a pixel of slack on each axis, so a lookup at (350, 232) also matches a shape at (350.4,
// 231.6).
bool Near(ImVec2 a, ImVec2 b) { return std::fabs(a.x - b.x) <= 0.5f && std::fabs(a.y - b.y) <= 0.5f; }

// Stands in for a renderer backend: every texture the atlas asks for counts as uploaded.
void AcceptTextureRequests() {
  // Each texture asking to be created or updated is marked OK with ID 1, and each asking to be
  // destroyed is marked destroyed with the invalid ID, all within the same frame.
  for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
    if (texture->Status == ImTextureStatus_WantCreate || texture->Status == ImTextureStatus_WantUpdates) {
      texture->SetTexID(static_cast<ImTextureID>(1));
      texture->SetStatus(ImTextureStatus_OK);
    } else if (texture->Status == ImTextureStatus_WantDestroy) {
      texture->SetTexID(ImTextureID_Invalid);
      texture->SetStatus(ImTextureStatus_Destroyed);
    }
  }
}

}  // namespace

void RecordingCanvas::Text(FontRole role, float design_size, ImVec2 position, ImU32 colour,
                           std::string_view text) {
  // The recorded size is the pixel size, design_size times kTextScale, which is the value tests
  // compare with their anchors.
  texts.push_back({role, design_size * kTextScale, position, colour, std::string(text)});
  Canvas::Text(role, design_size, position, colour, text);
}

void RecordingCanvas::RectFilled(ImVec2 min, ImVec2 max, ImU32 colour, float rounding,
                                 ImDrawFlags flags) {
  shapes.push_back({ShapeKind::kRectFilled, min, max, colour, rounding, 0.0f});
  Canvas::RectFilled(min, max, colour, rounding, flags);
}

void RecordingCanvas::Rect(ImVec2 min, ImVec2 max, ImU32 colour, float rounding, ImDrawFlags flags,
                           float thickness) {
  shapes.push_back({ShapeKind::kRect, min, max, colour, rounding, thickness});
  Canvas::Rect(min, max, colour, rounding, flags, thickness);
}

void RecordingCanvas::Line(ImVec2 from, ImVec2 to, ImU32 colour, float thickness) {
  shapes.push_back({ShapeKind::kLine, from, to, colour, 0.0f, thickness});
  Canvas::Line(from, to, colour, thickness);
}

void RecordingCanvas::Circle(ImVec2 centre, float radius, ImU32 colour, int segments,
                             float thickness) {
  // Circles keep their centre in both points and the radius in the size field, so FindShape looks
  // them up by centre.
  shapes.push_back({ShapeKind::kCircle, centre, centre, colour, radius, thickness});
  Canvas::Circle(centre, radius, colour, segments, thickness);
}

void RecordingCanvas::CircleFilled(ImVec2 centre, float radius, ImU32 colour) {
  shapes.push_back({ShapeKind::kCircleFilled, centre, centre, colour, radius, 0.0f});
  Canvas::CircleFilled(centre, radius, colour);
}

void RecordingCanvas::ConvexPolyFilled(const ImVec2* points, int count, ImU32 colour) {
  // Polygons record their first and last points and their point count as the size, which lets
  // tests pick out the 11-point mark polygons.
  shapes.push_back({ShapeKind::kPolygon, points[0], points[count - 1], colour,
                    static_cast<float>(count), 0.0f});
  Canvas::ConvexPolyFilled(points, count, colour);
}

void RecordingCanvas::Image(ImTextureID texture, ImVec2 min, ImVec2 max, ImVec2 uv_min,
                            ImVec2 uv_max, ImU32 tint, float rounding, ImDrawFlags flags) {
  // Images record their tint in the colour field.
  shapes.push_back({ShapeKind::kImage, min, max, tint, rounding, 0.0f});
  Canvas::Image(texture, min, max, uv_min, uv_max, tint, rounding, flags);
}

void RecordingCanvas::Tooltip(std::string_view text) {
  tooltips.emplace_back(text);
  Canvas::Tooltip(text);
}

// Runs at the start of every Frame, so the canvas holds only the latest frame's drawing.
void RecordingCanvas::Clear() {
  texts.clear();
  shapes.clear();
  tooltips.clear();
}

// Returns the first exact match in drawing order.
std::optional<DrawnText> RecordingCanvas::FindText(const std::string& text) const {
  for (const DrawnText& drawn : texts) {
    if (drawn.text == text) return drawn;
  }
  return std::nullopt;
}

std::optional<DrawnShape> RecordingCanvas::FindShape(ShapeKind kind, ImVec2 a) const {
  for (const DrawnShape& shape : shapes) {
    if (shape.kind == kind && Near(shape.a, a)) return shape;
  }
  return std::nullopt;
}

// The context is created and made current first, and the IO settings below are in place before the
// first NewFrame in Frame().
WizardHarness::WizardHarness() {
  context_ = ImGui::CreateContext();
  PrepareWizardContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(960.0f, 600.0f);
  io.DeltaTime = 1.0f / 60.0f;
  // Tells ImGui that the backend takes texture requests, which AcceptTextureRequests answers after
  // each frame.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  ImGui::StyleColorsDark();
  // No Windows fonts in a test: every role is the embedded face, as on a machine without them.
  ImFont* fallback = LoadFallbackFont();
  io.FontDefault = fallback;
  // The canvas is built before the wizard, which is handed a reference to it; the destructor
  // resets them in reverse order before the context goes.
  canvas_.emplace(WizardFonts{fallback, fallback, fallback});
  wizard_.emplace(actions, host, *canvas_, WizardTextures{});
  // Default drives and folders, so a test that sets no snapshot still has drives to list.
  actions.snapshot.fixed_drives = {"C:\\", "D:\\"};
  actions.snapshot.destination_root_text = "C:\\";
  actions.snapshot.install_dir_text = "C:\\Vellmora";
}

WizardHarness::~WizardHarness() {
  // The wizard goes first, then the canvas it refers to, and the ImGui context last.
  wizard_.reset();
  canvas_.reset();
  ImGui::DestroyContext(context_);
}

void WizardHarness::UseActions(WizardActions& other) {
  // Rebuilds the wizard on other; the harness's own actions remain but are no longer called, and
  // other must outlive the wizard's use of it.
  wizard_.emplace(other, host, *canvas_, WizardTextures{});
}

void WizardHarness::Frame() {
  canvas_->Clear();
  ImGui::NewFrame();
  wizard_->Frame();
  ImGui::Render();
  AcceptTextureRequests();
}

void WizardHarness::MoveMouse(float x, float y) {
  ImGui::GetIO().AddMousePosEvent(x, y);
  // The host cursor is in screen coordinates: the window's top-left plus the point, truncated to
  // ints, e.g. top_left (100, 80) and point (450.7, 60) give (550, 140).
  host.cursor = {host.top_left.x + static_cast<int>(x), host.top_left.y + static_cast<int>(y)};
  Frame();
}

void WizardHarness::Press() {
  ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  Frame();
}

void WizardHarness::Release() {
  ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  Frame();
}

// A full click takes three frames, one to hover, one to press and one to release, since ImGui
// buttons act on a release over the hovered item.
void WizardHarness::Click(float x, float y) {
  MoveMouse(x, y);
  Press();
  Release();
}

}  // namespace vellmora::testing
