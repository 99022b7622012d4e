/*
 * Sets the access lists of the product's install directory, data directory and local cache without
 * launching a tool. Each entry point first proves its root is a real directory and walks the tree
 * looking for links or unreadable entries. It then lists AccessStep records, hands them to
 * ApplyAccessPlan, and logs every step's result in step order through PlanLog. The data-directory
 * plan filters each step through AdmitAclStep, which skips preserved or missing targets and
 * refuses links and anything below a rejected entry. Success is recorded as a registry value for
 * the install and data directories.
 */
#include "placement/access_control.h"

#include <algorithm>
#include <vector>

#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "placement/access_plan.h"
#include "platform/files.h"
#include "platform/security.h"

namespace vellmora {
namespace {

// The most characters SanitizeToolOutput keeps, counted after trimming.
constexpr std::size_t kOutputLimit = 3000;
// How an unsafe entry is reported: the generic category's "operation not permitted".
constexpr const char* kUnsafeEntryError = "error=Operation not permitted (1).";

// Codes print unsigned here, while ErrorText prints them signed.
std::string Unsigned(std::uint32_t value) { return std::to_string(value); }

bool IsLink(std::uint32_t attributes) {
  // An entry whose attributes could not be read is not counted as a link.
  return attributes != platform::kInvalidFileAttributes &&
         (attributes & platform::kAttributeReparsePoint) != 0;
}

bool IsRealDirectory(std::uint32_t attributes) {
  return attributes != platform::kInvalidFileAttributes &&
         (attributes & platform::kAttributeDirectory) != 0 && !IsLink(attributes);
}

// Shapes an error as "error=<system text> (<signed code>).", the form that failure reports use.
std::string ErrorText(platform::Win32Error error) {
  return "error=" + SystemErrorText(error) + " (" + SignedErrorCode(error) + ").";
}

// The result of walking a tree without following links.
struct TreeAudit {
  // kCannotStart means the root could not be listed; kCannotAdvance means a subdirectory could not
  // be listed for a reason other than denied access; kUnsafeEntry means entry holds the first
  // entry whose attributes were unreadable or marked a reparse point.
  enum Outcome { kPlain, kCannotStart, kCannotAdvance, kUnsafeEntry } outcome = kPlain;
  Path entry;  // the unsafe entry
  std::uint32_t attributes = platform::kInvalidFileAttributes;
  platform::Win32Error error = platform::kErrorSuccess;
};

// Every entry below root must have readable attributes and no reparse point; directories that
// cannot be opened for lack of permission are skipped.
bool AuditBelow(const Path& directory, bool top, TreeAudit* audit) {
  std::vector<platform::DirectoryEntry> entries;
  platform::Win32Error error = platform::ListDirectory(directory, &entries);
  // Denied access below the top is skipped silently; at the root it stops the audit.
  if (error == platform::kErrorAccessDenied && !top) return true;
  if (error != platform::kErrorSuccess) {
    audit->outcome = top ? TreeAudit::kCannotStart : TreeAudit::kCannotAdvance;
    audit->error = error;
    return false;
  }
  for (const auto& entry : entries) {
    const Path path = JoinPath(directory, entry.name);
    platform::Win32Error attribute_error = platform::kErrorSuccess;
    std::uint32_t attributes = platform::GetFileAttributesW(path, &attribute_error);
    // Both the freshly read attributes and those from the listing are checked, so a link seen by
    // either refuses the tree; the first such entry ends the walk.
    if (attributes == platform::kInvalidFileAttributes || IsLink(attributes) ||
        IsLink(entry.status.attributes)) {
      audit->outcome = TreeAudit::kUnsafeEntry;
      audit->entry = path;
      audit->attributes = attributes;
      audit->error = attribute_error;
      return false;
    }
    // Recursion goes only into entries just shown not to be links.
    if ((attributes & platform::kAttributeDirectory) != 0 && !AuditBelow(path, false, audit)) {
      return false;
    }
  }
  return true;
}

TreeAudit AuditTree(const Path& root) {
  TreeAudit audit;
  // The return value repeats outcome, which callers read instead.
  AuditBelow(root, true, &audit);
  return audit;
}

// A diagnostic line of a plan, written once the plan has been applied so that the lines keep the
// steps' order: its text, or the index of the step whose result it reports.
struct PlanLine {
  std::string text;
  // An empty text marks a step line, and step is then the index into the plan's steps.
  std::size_t step = 0;
};

// A data-directory plan in progress: its root, whether preserved targets are honoured, the
// entries it refused (nothing below them gets a step), the steps still to be applied and the
// lines about them.
struct DataPlan {
  Path root;
  // True when the installed data directory is being secured; only then are preserved targets
  // honoured.
  bool installed = false;
  std::vector<Path> rejected;
  std::vector<AccessStep> steps;
  std::vector<PlanLine> lines;
  bool ok = true;
};

bool IsPreservedTarget(const DataPlan& plan, const Path& target) {
  if (!plan.installed || !IsPathInside(target, plan.root)) return false;
  std::wstring relative = ToLowerCase(target.substr(WithoutTrailingSeparators(plan.root).size() + 1));
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  // Matched whole and in lowercase, so only these exact relative paths count; the engine and
  // instance manifests also appear among the protected payload, whose steps then become preserved
  // lines instead.
  static const wchar_t* const kPreserved[] = {
      L"pellucador.conf", L"installed-engine-package-manifest.json",
      L"engine\\userdata\\qormetadata.json",
      L"engine\\pie64\\installed-instance-package-manifest.json"};
  return std::any_of(std::begin(kPreserved), std::end(kPreserved),
                     [&](const wchar_t* name) { return relative == name; });
}

// The checks a step passes before it joins the plan; false when it fails the plan.
bool AdmitAclStep(InstallerEngine& engine, DataPlan& plan, const std::string& label,
                  const Path& target, bool* admitted) {
  *admitted = false;
  const std::string target_text = ToUtf8(target);
  // Preservation is checked first and is no failure: the step gets a line but makes no change.
  if (IsPreservedTarget(plan, target)) {
    plan.lines.push_back({"ACL [" + label + "]: preserved pre-activation ACL for endpoint-protected "
                    "target=" + target_text + "."});
    return true;
  }
  // Anything at or below a refused entry fails the plan, since that entry was not proven plain.
  for (const Path& rejected : plan.rejected) {
    if (IsPathInside(target, rejected) || PathKey(target) == PathKey(rejected)) {
      plan.lines.push_back({"ACL [" + label + "]: skipped target below a rejected entry target=" +
                      target_text + "."});
      return false;
    }
  }
  platform::FileStatus status;
  platform::Win32Error error = platform::GetFileStatus(target, &status);
  // A missing target is skipped and does not fail the plan, so optional files may be listed.
  if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
    plan.lines.push_back({"ACL [" + label + "]: skipped missing target=" + target_text + "."});
    return true;
  }
  // Any other status error fails the plan and is reported at once.
  if (error != platform::kErrorSuccess) {
    ReportLog(engine, "ACL failure [" + label + "]: cannot inspect target=" + target_text + ", " +
                          ErrorText(error));
    return false;
  }
  if (IsLink(status.attributes)) {
    // A change there would reach what the link points at.
    plan.lines.push_back({"ACL [" + label + "]: refused reparse-point target=" + target_text + "."});
    ReportLog(engine, "ACL failure [" + label + "] on " + target_text +
                          ". See the diagnostic log for the Windows response.");
    return false;
  }
  *admitted = true;
  return true;
}

void Step(InstallerEngine& engine, DataPlan& plan, const std::string& label, const Path& target,
          const AccessChange& change, bool recursive) {
  bool admitted = false;
  // Preserved and missing targets return true with admitted false, which means no step and no
  // failure.
  if (!AdmitAclStep(engine, plan, label, target, &admitted)) plan.ok = false;
  if (!admitted) return;
  // The placeholder records where the step's result line goes: the third admitted step gets index
  // 2.
  plan.lines.push_back({{}, plan.steps.size()});
  plan.steps.push_back({label, target, change, recursive});
}

std::string StepLine(const AccessStep& step) {
  // Reports each step in the form of a tool run, with launched=no and through=handles saying that
  // none ran; entries and error come back from ApplyAccessPlan.
  return "ACL [" + step.label + "]: target=" + ToUtf8(step.target) +
         ", recursive=" + (step.recursive ? "yes" : "no") +
         ", launched=no, through=handles, entries=" + std::to_string(step.entries) +
         ", win32Error=" + Unsigned(step.error) + ".";
}

// Diagnostic lines known together go to the log as one write; a report in between goes after
// the lines before it, so that the log keeps their order.
class PlanLog {
 public:
  explicit PlanLog(InstallerEngine& engine) : engine_(engine) {}
  PlanLog(const PlanLog&) = delete;
  PlanLog& operator=(const PlanLog&) = delete;
  // Any lines that remain after the last report are written when the log goes out of scope.
  ~PlanLog() { WriteDiagnostics(lines_); }
  void Line(std::string text) { lines_.push_back(std::move(text)); }
  // Lines gathered so far go out before the report, keeping the order in which they arose.
  void Report(const std::string& text) {
    WriteDiagnostics(lines_);
    lines_.clear();
    ReportLog(engine_, text);
  }

 private:
  InstallerEngine& engine_;
  std::vector<std::string> lines_;
};

// Applies the steps, then writes lines (every step's own line in the form of a tool run's,
// saying that none ran; without lines, the steps' lines in order). False when the plan could not
// start or a step failed, whose failure is reported as a tool's would be.
bool ApplySteps(InstallerEngine& engine, const std::string& plan_name, const Path& top,
                std::vector<AccessStep>& steps, std::vector<PlanLine> lines,
                bool failure_names_target = true) {
  std::vector<Path> left_alone;
  // An empty plan never calls ApplyAccessPlan and counts as applied.
  const platform::Win32Error error =
      steps.empty() ? platform::kErrorSuccess : ApplyAccessPlan(top, &steps, &left_alone);
  PlanLog log(engine);
  // A plan that could not start logs only its text lines, since no step has a result, and then one
  // enumeration failure.
  if (error != platform::kErrorSuccess) {
    for (const PlanLine& line : lines) {
      if (!line.text.empty()) log.Line(line.text);
    }
    log.Report("ACL failure [" + plan_name + " enumeration]: target=" + ToUtf8(top) + ", " +
               ErrorText(error));
    return false;
  }
  if (lines.empty()) {
    // Without given lines, there is one line per step in order, as for the single-list plans.
    for (std::size_t i = 0; i < steps.size(); ++i) lines.push_back({{}, i});
  }
  // Entries left alone because the file has other names are logged before the step lines.
  for (const Path& entry : left_alone) {
    log.Line("ACL [" + plan_name + " hard link]: left the list of a file with other names "
             "as it is target=" + ToUtf8(entry) + ".");
  }
  bool ok = true;
  for (const PlanLine& line : lines) {
    if (!line.text.empty()) {
      log.Line(line.text);
      continue;
    }
    // steps is taken by reference, so the entries and errors that ApplyAccessPlan filled in are
    // read back here.
    const AccessStep& step = steps[line.step];
    log.Line(StepLine(step));
    if (step.error == platform::kErrorSuccess) continue;
    ok = false;
    // A reparse point met on the way adds a traversal report naming the entry where the walk
    // stopped, before the step's own failure.
    if (step.error == platform::kErrorReparsePointEncountered) {
      log.Report("ACL failure [" + plan_name + " traversal]: target=" +
                 ToUtf8(step.failed_entry) + ", " + kUnsafeEntryError);
    }
    // With failure_names_target false, the report reads "ACL failure [label]." without the target.
    log.Report("ACL failure [" + step.label + "]" +
               (failure_names_target ? " on " + ToUtf8(step.target) : "") +
               ". See the diagnostic log for the Windows response.");
  }
  return ok;
}

// The changes of the plans, as icacls arguments would name them.
const AccessChange kEnableInheritance{AccessChange::Inheritance::kEnable, false, {}};
const AccessChange kReset{AccessChange::Inheritance::kKeep, true, {}};
// Inheritance is removed; System and Administrators get full rights and Users get read and
// execute, each passed on to files and subfolders.
const AccessChange kLeastPrivilege{
    AccessChange::Inheritance::kRemove,
    false,
    {{platform::kLocalSystemSid, kRightsFull, kAceObjectInherit | kAceContainerInherit},
     {platform::kAdministratorsSid, kRightsFull, kAceObjectInherit | kAceContainerInherit},
     {platform::kUsersSid, kRightsReadExecute, kAceObjectInherit | kAceContainerInherit}}};
// The file form: the same three principals with no inheritance flags, and Users may only read.
const AccessChange kProtectedFile{AccessChange::Inheritance::kRemove,
                                  false,
                                  {{platform::kLocalSystemSid, kRightsFull, 0},
                                   {platform::kAdministratorsSid, kRightsFull, 0},
                                   {platform::kUsersSid, kRightsRead, 0}}};
// Adds a Users modify grant that is passed on to the whole subtree and keeps what is already
// inherited.
const AccessChange kUsersModifyTree{
    AccessChange::Inheritance::kKeep,
    false,
    {{platform::kUsersSid, kRightsModify, kAceObjectInherit | kAceContainerInherit}}};
// The same grant for a single file, passed on to nothing.
const AccessChange kUsersModify{
    AccessChange::Inheritance::kKeep, false, {{platform::kUsersSid, kRightsModify, 0}}};

// The plan's direct entries: checked, walked, then reset to inherit from the root.
void SecureDataChildren(InstallerEngine& engine, DataPlan& plan) {
  std::vector<platform::DirectoryEntry> entries;
  // A root that cannot be listed fails the plan and gives no child steps.
  platform::Win32Error error = platform::ListDirectory(plan.root, &entries);
  if (error != platform::kErrorSuccess) {
    ReportLog(engine, "ACL failure [ProgramData enumeration]: target=" + ToUtf8(plan.root) + ", " +
                          ErrorText(error));
    plan.ok = false;
    return;
  }
  for (const auto& entry : entries) {
    const Path path = JoinPath(plan.root, entry.name);
    std::uint32_t attributes = platform::GetFileAttributesW(path);
    // Runtime gets no child steps here and is handled after the children; it must be a real
    // directory, or it is rejected so that no step reaches anything below it.
    if (EqualsIgnoringCase(entry.name, L"Runtime")) {
      if (!IsRealDirectory(attributes)) {
        plan.ok = false;
        plan.rejected.push_back(path);
      }
      continue;
    }
    if (attributes == platform::kInvalidFileAttributes || IsLink(attributes) ||
        IsLink(entry.status.attributes)) {
      plan.ok = false;
      plan.rejected.push_back(path);
      continue;
    }
    const bool directory = (attributes & platform::kAttributeDirectory) != 0;
    if (directory) {
      // A child directory that holds a link or an unlistable subdirectory is rejected whole and
      // reported once.
      TreeAudit audit = AuditTree(path);
      if (audit.outcome != TreeAudit::kPlain) {
        ReportLog(engine, "ACL failure [ProgramData traversal]: target=" + ToUtf8(path) + ", " +
                              (audit.outcome == TreeAudit::kUnsafeEntry ? kUnsafeEntryError
                                                                        : ErrorText(audit.error)));
        plan.ok = false;
        plan.rejected.push_back(path);
        continue;
      }
    }
    // Each accepted child gets two steps in this order, recursive only for a directory:
    // inheritance turned on, then the reset change.
    Step(engine, plan, "ProgramData child inheritance", path, kEnableInheritance, directory);
    Step(engine, plan, "ProgramData child reset", path, kReset, directory);
  }
}

// Only kPlain reports nothing; each other outcome gets its own bracketed category and names what
// the audit found.
void ReportUnsafeTree(InstallerEngine& engine, const std::string& plan_name, const Path& target,
                      const TreeAudit& audit) {
  switch (audit.outcome) {
    case TreeAudit::kPlain: return;
    case TreeAudit::kCannotStart:
      ReportLog(engine, "ACL failure [" + plan_name + " enumeration]: target=" + ToUtf8(target) +
                            ", " + ErrorText(audit.error));
      return;
    case TreeAudit::kCannotAdvance:
      ReportLog(engine, "ACL failure [" + plan_name + " traversal]: target=" + ToUtf8(target) +
                            ", " + ErrorText(audit.error));
      return;
    case TreeAudit::kUnsafeEntry:
      ReportLog(engine, "ACL failure [" + plan_name + " unsafe entry]: target=" +
                            ToUtf8(audit.entry) + ", attributes=" + Unsigned(audit.attributes) +
                            ", win32Error=" + Unsigned(audit.error) + ".");
      return;
  }
}

}  // namespace

// Makes tool output fit one log line: tabs and line breaks become spaces, runs of spaces shrink to
// one, the ends are trimmed of spaces, form feeds and vertical tabs, and the rest is capped at
// 3000 characters; for example "a\t\n b\n" becomes "a b".
std::string SanitizeToolOutput(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    // A space is dropped when the kept text already ends in one; form feeds and vertical tabs
    // inside the text are kept as they are.
    if (c == ' ' && !clean.empty() && clean.back() == ' ') continue;
    clean.push_back(c);
  }
  const std::size_t first = clean.find_first_not_of(" \f\v");
  // Text made only of blanks gives an empty string.
  if (first == std::string::npos) return {};
  clean = clean.substr(first, clean.find_last_not_of(" \f\v") - first + 1);
  if (clean.size() > kOutputLimit) clean.resize(kOutputLimit);
  return clean;
}

bool SecureProgramFilesRoot(InstallerEngine& engine) {
  const Path target = engine.paths.InstallDir();
  platform::Win32Error error = platform::kErrorSuccess;
  std::uint32_t attributes = platform::GetFileAttributesW(target, &error);
  // A missing root, or a link in its place, is refused before any audit, with the raw attributes
  // and error logged.
  if (!IsRealDirectory(attributes)) {
    ReportLog(engine, "ACL failure [ProgramFiles validation]: target=" + ToUtf8(target) +
                          ", attributes=" + Unsigned(attributes) + ", win32Error=" +
                          Unsigned(error) + ".");
    return false;
  }
  // The whole tree is audited before anything changes.
  TreeAudit audit = AuditTree(target);
  if (audit.outcome != TreeAudit::kPlain) {
    ReportUnsafeTree(engine, "ProgramFiles", target, audit);
    return false;
  }
  // Not a reset to the parent: under a drive root that would let every signed-in user modify
  // the programs that are later registered and run elevated. Every entry gets the least-privilege
  // list of its own, as a recursive grant would give it.
  std::vector<AccessStep> steps = {{"ProgramFiles reset", target, kLeastPrivilege, true}};
  // One recursive step with no extra lines; its failure report leaves out the target.
  const bool ok = ApplySteps(engine, "ProgramFiles", target, steps, {}, false);
  if (ok) {
    // The registry flag is written only when every step succeeded.
    WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"ProgramFilesAclSecured", 1);
    ReportLog(engine, "[+] Vellmora runtime permissions secured.");
  } else {
    ReportLog(engine, "Failed to secure the Vellmora runtime permissions.");
  }
  return ok;
}

bool SecureProgramDataRoot(InstallerEngine& engine, const Path& root) {
  DataPlan plan;
  // An empty root means the installed data directory, where preserved targets are honoured; a
  // given root is secured without that list.
  plan.installed = root.empty();
  plan.root = plan.installed ? engine.paths.DataDir() : root;
  platform::Win32Error error = platform::kErrorSuccess;
  std::uint32_t attributes = platform::GetFileAttributesW(plan.root, &error);
  if (!IsRealDirectory(attributes)) {
    ReportLog(engine, "ACL failure [ProgramData validation]: target=" + ToUtf8(plan.root) +
                          ", attributes=" + Unsigned(attributes) + ", win32Error=" +
                          Unsigned(error) + ".");
    return false;
  }
  // The three root steps are set as one list: the root never inherits "users may create" from
  // ProgramData on its way to least privilege.
  Step(engine, plan, "ProgramData root inheritance", plan.root, kEnableInheritance, false);
  Step(engine, plan, "ProgramData root reset", plan.root, kReset, false);
  Step(engine, plan, "ProgramData least privilege", plan.root, kLeastPrivilege, false);
  // The children follow the three root steps, so the log shows the root steps first.
  SecureDataChildren(engine, plan);

  const Path runtime = JoinPath(plan.root, L"Runtime");
  std::uint32_t runtime_attributes = platform::GetFileAttributesW(runtime, &error);
  // Runtime present and real gets a non-recursive inheritance step; present but not real fails the
  // plan without a step; absent is fine; any other status error fails the plan.
  if (runtime_attributes != platform::kInvalidFileAttributes) {
    if (IsRealDirectory(runtime_attributes)) {
      Step(engine, plan, "Runtime directory inheritance", runtime, kEnableInheritance, false);
    } else {
      plan.ok = false;
    }
  } else if (error != platform::kErrorFileNotFound && error != platform::kErrorPathNotFound) {
    plan.ok = false;
  }

  // Missing targets are skipped by AdmitAclStep, so each of these may be absent.
  for (const wchar_t* relative : {L"Logs", L"Dumps", L"Engine\\UserData", L"Engine\\Pie64"}) {
    Step(engine, plan, "Mutable directory grant", JoinPath(plan.root, relative),
         kUsersModifyTree, false);
  }
  for (const wchar_t* relative : {L"VellmoraOX.conf", L"Engine\\Manager\\KolvGlobal.xml",
                                  L"Engine\\Manager\\KolvGlobal.xml-prev"}) {
    Step(engine, plan, "Mutable file grant", JoinPath(plan.root, relative),
         kUsersModify, false);
  }
  // In the protected payload, a real directory gets the least-privilege list and anything else
  // gets the file list; a missing entry is skipped in AdmitAclStep.
  for (const wchar_t* relative :
       {L"Provisioning", L"installed-engine-package-manifest.json",
        L"Engine\\Pie64\\installed-instance-package-manifest.json",
        L"Engine\\Pie64\\Pie64.kolv.template", L"Engine\\Pie64\\Android.kolv.in",
        L"Engine\\Pie64\\Root.vhd", L"Engine\\Pie64\\fastboot.vdi"}) {
    const Path target = JoinPath(plan.root, relative);
    platform::FileStatus status;
    error = platform::GetFileStatus(target, &status);
    if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound &&
        error != platform::kErrorPathNotFound) {
      // A status error other than not found throws FileSystemError, which leaves this function
      // before any step is applied.
      throw FileSystemError("status", target, error);
    }
    const bool directory =
        error == platform::kErrorSuccess && IsRealDirectory(status.attributes);
    Step(engine, plan, "Protected payload ACL", target,
         directory ? kLeastPrivilege : kProtectedFile, false);
  }
  // The steps apply here, after all of them are admitted; a failed step fails the plan, but the
  // remaining lines are still logged.
  if (!ApplySteps(engine, "ProgramData", plan.root, plan.steps, plan.lines)) plan.ok = false;

  if (plan.ok) {
    WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"ProgramDataAclSecured", 1);
    ReportLog(engine, "[+] ProgramData permissions secured with least-privilege runtime access.");
  } else {
    ReportLog(engine, "Warning: not all ProgramData permissions could be secured.");
  }
  return plan.ok;
}

bool SecureLocalAppDataRoot(InstallerEngine& engine) {
  const Path target = JoinPath(engine.paths.local_app_data, L"DO-Rarari_ovm5");
  platform::FileStatus status;
  platform::Win32Error error = platform::GetFileStatus(target, &status);
  // Something there that is not a real directory becomes a reparse-point or not-a-directory error,
  // so one report covers every refusal.
  if (error == platform::kErrorSuccess && !IsRealDirectory(status.attributes)) {
    error = IsLink(status.attributes) ? platform::kErrorReparsePointEncountered
                                      : platform::kErrorDirectory;
  }
  if (error != platform::kErrorSuccess) {
    ReportLog(engine, "ACL failure [LocalAppData validation]: target=" + ToUtf8(target) + ", " +
                          ErrorText(error));
    return false;
  }
  // A tree that holds a link is refused before anything changes; one swapped in later is met by
  // the walk through handles, which neither enters nor changes it.
  TreeAudit audit = AuditTree(target);
  if (audit.outcome != TreeAudit::kPlain) {
    ReportLog(engine, "ACL failure [LocalAppData traversal]: target=" +
                          ToUtf8(audit.outcome == TreeAudit::kUnsafeEntry ? audit.entry : target) +
                          ", " +
                          (audit.outcome == TreeAudit::kUnsafeEntry ? kUnsafeEntryError
                                                                    : ErrorText(audit.error)));
    ReportLog(engine, "Failed to restore the LocalAppData cache permissions.");
    return false;
  }
  // Both steps are recursive: inheritance turned on, then the reset change, each over the whole
  // tree.
  std::vector<AccessStep> steps = {{"LocalAppData inheritance", target, kEnableInheritance, true},
                                   {"LocalAppData reset", target, kReset, true}};
  const bool ok = ApplySteps(engine, "LocalAppData", target, steps, {}, false);
  ReportLog(engine, ok ? "[+] Local cache permissions restored for the desktop user."
                       : "Failed to restore the LocalAppData cache permissions.");
  return ok;
}

}  // namespace vellmora
