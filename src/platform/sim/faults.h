#pragma once
// Injected failures: every seam operation of a fault kind asks here before it acts.

#include <functional>
#include <string>

#include "platform/types.h"

namespace sim::internal {

// The error an injected fault gives this operation, or kErrorSuccess. An operation on two paths
// (copy, move, replace) counts once when either path matches.
platform::Win32Error InjectedFault(const char* kind, const std::wstring& path,
                                   const std::wstring& other_path = std::wstring());
// The same for an operation whose path takes work to find (an open handle's present name): path
// is asked only when a fault of this kind is armed.
platform::Win32Error InjectedFault(const char* kind, const std::function<std::wstring()>& path);

// Crashes the calling thread as an access violation would.
[[noreturn]] void CrashHere();

}  // namespace sim::internal

namespace sim::internal {

// Runs the test's listing hook (SetListingHook), if any, for a directory just listed.
void RunListingHook(const std::wstring& directory);
// The same, asking for the directory's name only when there is a hook.
void RunListingHook(const std::function<std::wstring()>& directory);

}  // namespace sim::internal
