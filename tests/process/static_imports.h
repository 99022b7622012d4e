#pragma once
// The libraries a PE32+ program names in its import table and its delay-load import table: the
// ones the loader looks for by name, through the search order, before or as the program runs.

#include <string>
#include <string_view>
#include <vector>

namespace vellmora::testing {

// The names as the image spells them, in table order (imports first); false when the image is no
// PE32+ x64 image or a table or name lies outside the file.
bool ReadImportedLibraryNames(std::string_view image, std::vector<std::string>* names);

// The names that are not on the build's known-DLL list (cmake/known_dlls.cmake), compared
// without case: the loader takes every other library from the system folder whatever lies beside
// the program.
std::vector<std::string> OutsideKnownDlls(const std::vector<std::string>& names);

}  // namespace vellmora::testing
