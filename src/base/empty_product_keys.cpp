/*
 * Deletes the product key and then the vendor key, each only when it is empty.
 */
#include "base/empty_product_keys.h"

#include "base/product_registry_key.h"

namespace vellmora {

platform::Win32Error RemoveEmptyProductKeys(RegistryRoot root) {
  for (const wchar_t* key : {kProductKey, kVendorKey}) {
    const platform::Win32Error result = DeleteRegistryKeyIfEmpty(root, key);
    // If the product key is not empty, the vendor key cannot be empty either, so the loop stops
    // there without a failure.
    if (result == platform::kErrorDirNotEmpty) return platform::kErrorSuccess;
    // A missing key is skipped, and the loop moves on to the next key.
    if (result != platform::kErrorSuccess && result != platform::kErrorFileNotFound) return result;
  }
  return platform::kErrorSuccess;
}

}  // namespace vellmora
