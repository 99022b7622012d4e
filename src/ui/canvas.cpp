/*
 * Implements Canvas by passing each call to the draw list of the current Dear ImGui window. Text
 * is drawn at its design size times kTextScale, in the font that WizardFonts picks for the role.
 * Every drawing method therefore needs an ImGui window to be current.
 */
#include "ui/canvas.h"

#include <cfloat>
#include <string>

namespace vellmora {

void PrepareWizardContext() {
  // FontScaleMain also scales the text that ImGui draws by itself, such as the confirmation
  // popup's buttons and wrapped text.
  ImGui::GetStyle().FontScaleMain = kTextScale;
  // A null ini file name keeps ImGui from loading or saving any window settings.
  ImGui::GetIO().IniFilename = nullptr;
}

// Display falls back to semibold, semibold to regular, and regular to the current ImGui font. With
// only regular loaded, for example, every role returns regular.
ImFont* WizardFonts::Get(FontRole role) const {
  switch (role) {
    case FontRole::kDisplay: return display ? display : Get(FontRole::kSemibold);
    case FontRole::kSemibold: return semibold ? semibold : regular;
    case FontRole::kRegular: break;
  }
  return regular ? regular : ImGui::GetFont();
}

// Measured with no wrap width (FLT_MAX), so the size is that of a single line. A design size of 10
// is measured at 13 pixels.
ImVec2 Canvas::MeasureText(FontRole role, float design_size, std::string_view text) {
  return fonts_.Get(role)->CalcTextSizeA(design_size * kTextScale, FLT_MAX, 0.0f, text.data(),
                                         text.data() + text.size());
}

void Canvas::Text(FontRole role, float design_size, ImVec2 position, ImU32 colour,
                  std::string_view text) {
  ImGui::GetWindowDrawList()->AddText(fonts_.Get(role), design_size * kTextScale, position, colour,
                                      text.data(), text.data() + text.size());
}

void Canvas::RectFilled(ImVec2 min, ImVec2 max, ImU32 colour, float rounding, ImDrawFlags flags) {
  ImGui::GetWindowDrawList()->AddRectFilled(min, max, colour, rounding, flags);
}

void Canvas::Rect(ImVec2 min, ImVec2 max, ImU32 colour, float rounding, ImDrawFlags flags,
                  float thickness) {
  ImGui::GetWindowDrawList()->AddRect(min, max, colour, rounding, flags, thickness);
}

void Canvas::Line(ImVec2 from, ImVec2 to, ImU32 colour, float thickness) {
  ImGui::GetWindowDrawList()->AddLine(from, to, colour, thickness);
}

void Canvas::Circle(ImVec2 centre, float radius, ImU32 colour, int segments, float thickness) {
  ImGui::GetWindowDrawList()->AddCircle(centre, radius, colour, segments, thickness);
}

void Canvas::CircleFilled(ImVec2 centre, float radius, ImU32 colour) {
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, radius, colour);
}

void Canvas::ConvexPolyFilled(const ImVec2* points, int count, ImU32 colour) {
  ImGui::GetWindowDrawList()->AddConvexPolyFilled(points, count, colour);
}

void Canvas::Image(ImTextureID texture, ImVec2 min, ImVec2 max, ImVec2 uv_min, ImVec2 uv_max,
                   ImU32 tint, float rounding, ImDrawFlags flags) {
  ImGui::GetWindowDrawList()->AddImageRounded(ImTextureRef(texture), min, max, uv_min, uv_max, tint,
                                              rounding, flags);
}

void Canvas::Tooltip(std::string_view text) {
  // The view is copied because it may not end in a null character. The "%s" format keeps percent
  // signs in the text from being read as format codes.
  std::string copy(text);
  ImGui::SetTooltip("%s", copy.c_str());
}

}  // namespace vellmora
