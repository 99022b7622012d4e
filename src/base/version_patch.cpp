#include "base/version_patch.h"

namespace vellmora {
namespace {

const std::string kOriginalBlock("2.22.1\0\0", 8);
const std::string kPrivateBlock("3.0.0.1\0", 8);

bool ContinuesANumber(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::string_view VersionBlockText() { return kOriginalBlock; }

std::size_t PatchVersionBlocks(std::string* bytes, std::size_t begin, std::size_t end) {
  if (end > bytes->size()) end = bytes->size();
  std::size_t count = 0;
  std::size_t at = begin;
  // The search stops at the range's end: a section is patched window by window, and a search to
  // the end of the file from each window would read the rest of the file once per window.
  const std::string_view range(bytes->data(), end);
  while (end >= kOriginalBlock.size() && at <= end - kOriginalBlock.size()) {
    at = range.find(kOriginalBlock, at);
    if (at == std::string::npos || at > end - kOriginalBlock.size()) break;
    if (at > 0 && ContinuesANumber((*bytes)[at - 1])) {
      ++at;
      continue;
    }
    bytes->replace(at, kPrivateBlock.size(), kPrivateBlock);
    ++count;
    at += kPrivateBlock.size();
  }
  return count;
}

}  // namespace vellmora
