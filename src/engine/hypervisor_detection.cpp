/*
 * Reads the processor's hypervisor bit and vendor text through CPUID, checks the system folder for
 * the Hypervisor Platform library, and reads the firmware-virtualization processor feature. It
 * folds these facts into one BackendReadiness verdict. AssessVirtualizationBackend asks
 * DetectHypervisor first and reaches the firmware check only when no hypervisor runs. Nothing here
 * changes the machine.
 */
#include "engine/hypervisor_detection.h"

#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/system_helpers.h"
#include "platform/processor.h"

namespace vellmora {
namespace {

bool HypervisorPresent() {
  return (platform::Cpuid(platform::kCpuidFeatureLeaf).ecx &
          platform::kCpuidHypervisorPresentBit) != 0;
}

// A register holds four bytes of the text, the first in its lowest byte.
void AppendRegisterBytes(std::string* text, std::uint32_t value) {
  // Low byte first, so a value of 0x64636261 appends "abcd". Each shift of 0, 8, 16 and 24,
  // narrowed to char, keeps exactly one byte.
  for (int shift = 0; shift < 32; shift += 8) text->push_back(static_cast<char>(value >> shift));
}

}  // namespace

std::string HypervisorVendor() {
  if (!HypervisorPresent()) return {};
  const platform::CpuidRegisters vendor = platform::Cpuid(platform::kCpuidHypervisorVendorLeaf);
  std::string text;
  AppendRegisterBytes(&text, vendor.ebx);
  AppendRegisterBytes(&text, vendor.ecx);
  AppendRegisterBytes(&text, vendor.edx);
  // Twelve bytes are taken from EBX, ECX and EDX in that order. A shorter vendor text is cut at
  // its first zero byte, while "Microsoft Hv" fills all twelve and is kept whole.
  return text.substr(0, text.find('\0'));
}

HypervisorState DetectHypervisor() {
  if (!HypervisorPresent()) return HypervisorState::kNone;
  return HypervisorVendor() == "Microsoft Hv" ? HypervisorState::kMicrosoft
                                              : HypervisorState::kOther;
}

bool FirmwareVirtualizationEnabled() {
  return platform::IsProcessorFeaturePresent(
      platform::kProcessorFeatureVirtualizationFirmwareEnabled);
}

bool HypervisorPlatformInstalled() {
  const Path system = System32Dir();
  return !system.empty() && IsPlainFile(JoinPath(system, kHypervisorPlatformLibrary));
}

BackendReadiness AssessVirtualizationBackend() {
  switch (DetectHypervisor()) {
    case HypervisorState::kOther:
      return BackendReadiness::kOtherHypervisor;
    case HypervisorState::kMicrosoft:
      // The Microsoft hypervisor also runs for memory integrity or the Linux subsystem alone,
      // without the platform the Engine needs.
      return HypervisorPlatformInstalled() ? BackendReadiness::kReady
                                           : BackendReadiness::kPlatformMissing;
    case HypervisorState::kNone:
      break;
  }
  // Reached only for kNone: with no hypervisor running, the firmware setting alone decides whether
  // switching on can help.
  return FirmwareVirtualizationEnabled() ? BackendReadiness::kHypervisorOff
                                         : BackendReadiness::kFirmwareOff;
}

}  // namespace vellmora
