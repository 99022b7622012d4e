/*
 * Installs a boot picture and its JSON metadata in the Engine's Pie64 Promotions folder under the
 * data directory. The folder chain DataDir\Engine\Pie64\Promotions is held as real directories,
 * and both files are written through the handle of the last one, so a folder swapped for a link
 * cannot redirect the writes. The picture's bytes come from an RC data resource; the metadata is
 * the fixed text below. The picture is written first and the metadata only after it succeeds, so
 * the metadata is never written without the picture it names. Each failure is logged and ends the
 * install with false; a picture already written stays when the metadata fails.
 */
#include "engine/boot_promotion.h"

#include <string>
#include <vector>

#include "base/held_folder_entries.h"
#include "base/held_directories.h"
#include "base/installer_engine.h"
#include "base/progress_report.h"
#include "platform/files.h"
#include "platform/resources.h"

namespace vellmora {

// image_url and the key under promotion_images_display_date name the file WriteBootPicture writes;
// renaming one means renaming all three.
const std::string_view kBootPromotionMetadata =
    "{\n"
    "    \"boot_promotion_obj\": {\n"
    "        \"boot_promotion_display_time\": 6000,\n"
    "        \"boot_promotion_id\": \"vellmora-default-v1\",\n"
    "        \"boot_promotion_images\": [\n"
    "            {\n"
    "                \"button_text\": \"\",\n"
    "                \"extra_payload\": {\n"
    "                    \"click_action_packagename\": \"\",\n"
    "                    \"click_generic_action\": \"NoAction\",\n"
    "                    \"hash_tags\": \"#vellmora\"\n"
    "                },\n"
    "                \"id\": \"vellmora_boot\",\n"
    "                \"image_url\": \"BootPromotion_Vellmora.jpg\",\n"
    "                \"order\": \"1\",\n"
    "                \"promo_button_click_status_text\": \"\"\n"
    "            }\n"
    "        ],\n"
    "        \"last_modified_time\": \"Vellmora installer\"\n"
    "    },\n"
    "    \"boot_promotion_orientation\": \"landscape\",\n"
    "    \"promotion_images_display_date\": {\n"
    "        \"BootPromotion_Vellmora.jpg\": \"Vellmora installer\"\n"
    "    }\n"
    "}\n";

namespace {

bool WriteBootPicture(platform::RawHandle promotions) {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  // Without the resource nothing is written, and the caller logs the picture as not installed.
  if (platform::LoadRcDataResource(platform::kResourceBootPicture, &data, &size) !=
      platform::kErrorSuccess) {
    return false;
  }
  // The resource bytes are copied into a string for the write.
  return ReplaceFileInFolder(promotions, L"BootPromotion_Vellmora.jpg",
                             std::string(reinterpret_cast<const char*>(data), size));
}

}  // namespace

bool InstallBootPromotion(InstallerEngine& engine) {
  // Holds the handle of each folder in the chain; back() is Promotions, and the handles stay open
  // until both files are written.
  std::vector<platform::UniqueHandle> held;
  if (!HoldRealDirectoryChain(engine.paths.DataDir(), {L"Engine", L"Pie64", L"Promotions"}, true,
                              &held)) {
    ReportLog(engine, "Could not create the Pie64 instance resources directory.");
    return false;
  }
  // Pie64 and the folder below it are ones users may write: the files go in through the held
  // folder's handle, never by their paths.
  const platform::RawHandle promotions = held.back().Get();
  if (!WriteBootPicture(promotions)) {
    ReportLog(engine, "Could not install the Vellmora Pie64 boot image.");
    return false;
  }
  if (!ReplaceFileInFolder(promotions, L"Promotions.json", std::string(kBootPromotionMetadata))) {
    ReportLog(engine, "Could not install the Vellmora Pie64 boot metadata.");
    return false;
  }
  return true;
}

}  // namespace vellmora
