#pragma once
// A package file while it is being written (downloaded or copied): created anew, and removed
// again on every exit unless it was kept.

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;

class PartialFile {
 public:
  PartialFile(InstallerEngine& engine, const platform::Path& target)
      : engine_(engine), target_(target) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  // Creates the file anew. Whatever stood at the target (a link included) is removed first, so
  // that the package is never written through someone else's link.
  platform::Win32Error Create();
  platform::Win32Error Write(const char* data, std::uint32_t size);
  // True when the handle closed cleanly: every byte written is with the system.
  bool Close();
  void Keep() { kept_ = true; }

 private:
  InstallerEngine& engine_;
  platform::Path target_;
  platform::UniqueHandle file_;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace vellmora
