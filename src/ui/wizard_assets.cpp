/*
 * Turns embedded images into window-host textures and registers the wizard's fonts with ImGui's
 * font atlas. DecodeImage converts every image to four channels through stb_image,
 * LoadTextureFromMemory hands those pixels to the host, and LoadWizardTextures applies that to the
 * art panel resource and the two icons. LoadWizardFonts builds three sizes from files in the
 * Windows Fonts folder, each size falling back to the one before it and the regular size to a font
 * compiled into the program. The regular font becomes the atlas default.
 */
#include "ui/wizard_assets.h"

#include <climits>
#include <cstring>

#include "base/file_helpers.h"
#include "base/path_helpers.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/resources.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include "stb_image.h"
// Only to check a font file before the atlas sees it; the atlas rasterises with its own copy.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

extern const unsigned char vellmora_font_fallback[];
extern const std::size_t vellmora_font_fallback_size;
extern const unsigned char vellmora_icon_minimise[];
extern const std::size_t vellmora_icon_minimise_size;
extern const unsigned char vellmora_icon_close[];
extern const std::size_t vellmora_icon_close_size;

namespace vellmora {

// Zero-terminated list of inclusive start/end pairs that limits which code points the atlas is
// given for each wizard font.
const ImWchar kWizardGlyphRanges[] = {0x0020, 0x00FF, 0x2013, 0x2026, 0x2190, 0x2193,
                                      0x2713, 0x2714, 0};

namespace {

constexpr float kFallbackPixelSize = 12.4f;
// Files of this many bytes or fewer are refused before stb_truetype parses them.
constexpr std::size_t kSmallestFontFile = 100;

// ImFontFlags_NoLoadError makes a failed load come back as a null font, which every caller below
// tests.
ImFontConfig FontConfig() {
  ImFontConfig config;
  config.PixelSnapH = true;
  config.Flags |= ImFontFlags_NoLoadError;
  config.GlyphRanges = kWizardGlyphRanges;
  return config;
}

// Accepts the bytes only if a font exists at index 0 and stb_truetype can read its tables; a
// collection file is judged by its first face.
bool IsTrueTypeFont(const std::vector<std::uint8_t>& bytes) {
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
  stbtt_fontinfo info{};
  return offset >= 0 && stbtt_InitFont(&info, bytes.data(), offset) != 0;
}

}  // namespace

// Returns nullopt for null, empty or over-INT_MAX input (stb takes an int length), for undecodable
// data and for a zero-sized result. Requesting 4 channels makes stb convert grey or RGB sources,
// so a 2x3 image always yields 24 bytes.
std::optional<DecodedImage> DecodeImage(const unsigned char* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  int width = 0, height = 0, channels = 0;
  // 16-bit PNGs come back as 8 bits per channel from stbi_load_from_memory.
  unsigned char* pixels = stbi_load_from_memory(data, static_cast<int>(size), &width, &height,
                                                &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  DecodedImage image;
  if (width > 0 && height > 0) {
    image.width = width;
    image.height = height;
    // The stb buffer is freed just below, so the pixels are copied into the vector first.
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  }
  stbi_image_free(pixels);
  // A non-positive width or height leaves the vector empty, which is reported as failure.
  if (image.pixels.empty()) return std::nullopt;
  return image;
}

ImTextureID LoadTextureFromMemory(platform::WindowHost& host, const unsigned char* data,
                                  std::size_t size) {
  std::optional<DecodedImage> image = DecodeImage(data, size);
  // Zero is the no-texture value callers receive when decoding fails; the host is not called then.
  if (!image) return 0;
  return host.CreateTexture({image->width, image->height, image->pixels.data()});
}

WizardTextures LoadWizardTextures(platform::WindowHost& host) {
  WizardTextures textures;
  const unsigned char* art = nullptr;
  std::size_t art_size = 0;
  // A missing art resource leaves art_panel at its default; the icons are loaded regardless.
  if (platform::LoadRcDataResource(platform::kResourceArtPanel, &art, &art_size) ==
      platform::kErrorSuccess) {
    textures.art_panel = LoadTextureFromMemory(host, art, art_size);
  }
  textures.icon_minimise =
      LoadTextureFromMemory(host, vellmora_icon_minimise, vellmora_icon_minimise_size);
  textures.icon_close = LoadTextureFromMemory(host, vellmora_icon_close, vellmora_icon_close_size);
  return textures;
}

ImFont* LoadSystemFont(const std::string& file_name, float pixel_size) {
  const platform::Path windows = platform::GetWindowsDirectoryA();
  if (windows.empty()) return nullptr;
  // The narrow name is widened one char per character, which suits the plain ASCII names passed
  // in.
  const platform::Path path = JoinPath(JoinPath(windows, L"Fonts"), platform::Path(file_name.begin(),
                                                                                   file_name.end()));
  const std::uint32_t attributes = platform::GetFileAttributesW(path);
  if (attributes == platform::kInvalidFileAttributes ||
      (attributes & platform::kAttributeDirectory) != 0) {
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  // The atlas takes a file that is no font for a programming error and stops the program; such a
  // file is no font here.
  if (!ReadFileBytes(path, &bytes) || bytes.size() <= kSmallestFontFile || bytes.size() > INT_MAX ||
      !IsTrueTypeFont(bytes)) {
    return nullptr;
  }
  // The atlas frees what it owns with its own allocator.
  void* owned = IM_ALLOC(bytes.size());
  // The vector dies on return, so the atlas receives its own copy, which FontDataOwnedByAtlas
  // below lets it free.
  std::memcpy(owned, bytes.data(), bytes.size());
  ImFontConfig config = FontConfig();
  config.FontDataOwnedByAtlas = true;
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(owned, static_cast<int>(bytes.size()),
                                                    pixel_size, &config);
}

// The embedded font stays in the program image, so the atlas is told not to free it; the
// const_cast only meets the non-const parameter.
ImFont* LoadFallbackFont() {
  ImFontConfig config = FontConfig();
  config.FontDataOwnedByAtlas = false;
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(vellmora_font_fallback),
                                                    static_cast<int>(vellmora_font_fallback_size),
                                                    kFallbackPixelSize, &config);
}

// If segoeui.ttf loads but seguisb.ttf does not, semibold and display both alias regular at 18
// pixels; none of the three is null unless the embedded fallback also fails.
WizardFonts LoadWizardFonts() {
  WizardFonts fonts;
  fonts.regular = LoadSystemFont("segoeui.ttf", 18.0f);
  if (fonts.regular == nullptr) fonts.regular = LoadFallbackFont();
  fonts.semibold = LoadSystemFont("seguisb.ttf", 28.0f);
  if (fonts.semibold == nullptr) fonts.semibold = fonts.regular;
  fonts.display = LoadSystemFont("seguisb.ttf", 42.0f);
  if (fonts.display == nullptr) fonts.display = fonts.semibold;
  ImGui::GetIO().FontDefault = fonts.regular;
  return fonts;
}

}  // namespace vellmora
