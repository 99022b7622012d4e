/*
 * Returns the text of NewGuidString(false) with every hyphen dropped and each wide character
 * narrowed to a char.
 */
#include "instance/guid_digits.h"

#include "base/system_helpers.h"

namespace vellmora {

std::string NewGuidDigits() {
  std::string digits;
  for (wchar_t c : NewGuidString(false)) {
    if (c != L'-') digits.push_back(static_cast<char>(c));
  }
  return digits;
}

}  // namespace vellmora
