/*
 * Contract tests for the service-control calls, run against a kernel-driver record that the
 * fixture recreates for each test, plus one test of environment-variable expansion. SetUp removes
 * any leftover record, creates a fresh record for the driver name and image path, and connects to
 * the service manager; TearDown deletes the record again. Each test opens the service with a
 * chosen set of access rights. It then checks which calls those rights allow and what
 * configuration and state come back.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"
#include "platform/services.h"
#include "support/service_records.h"
#include "support/test_machine.h"

namespace {

using namespace platform;
using vellmora::testing::CreateKernelDriverRecord;
using vellmora::testing::DeleteServiceRecord;
using vellmora::testing::TestMachine;

constexpr const wchar_t* kName = L"VellmoraContractDrv";
// The start test expects no driver file at this path.
constexpr const wchar_t* kImage = L"D:\\Contract Test\\drivers\\ContractDrv.sys";

class ServicesContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // Deleting first clears any record left over from an earlier run, so creation starts from
    // nothing; the result is ignored.
    DeleteServiceRecord(kName);
    ASSERT_TRUE(CreateKernelDriverRecord(kName, kImage));
    ASSERT_EQ(OpenSCManagerW(kScManagerConnect, &manager_), kErrorSuccess);
  }
  void TearDown() override { DeleteServiceRecord(kName); }

  TestMachine machine_;
  ServiceHandle manager_;
};

// The record reads back as a demand-start kernel driver with its image path unchanged, and it is
// stopped.
TEST_F(ServicesContract, AKernelDriverRecordReportsItsConfigurationAndState) {
  ServiceHandle service;
  // Service names ignore letter case.
  ASSERT_EQ(OpenServiceW(manager_, L"vellmoracontractDRV",
                         kServiceQueryConfig | kServiceQueryStatus, &service),
            kErrorSuccess);
  ServiceConfig config;
  ASSERT_EQ(QueryServiceConfigW(service, &config), kErrorSuccess);
  EXPECT_EQ(config.service_type, kServiceKernelDriver);
  EXPECT_EQ(config.start_type, kServiceDemandStart);
  EXPECT_EQ(config.binary_path_name, kImage);
  std::uint32_t state = 0;
  ASSERT_EQ(QueryServiceStatusEx(service, &state), kErrorSuccess);
  EXPECT_EQ(state, kServiceStopped);
}

// The service is opened with query-status only, so querying config, stopping and deleting are all
// access-denied.
TEST_F(ServicesContract, EachCallNeedsTheAccessItWasOpenedWith) {
  ServiceHandle service;
  ASSERT_EQ(OpenServiceW(manager_, kName, kServiceQueryStatus, &service), kErrorSuccess);
  ServiceConfig config;
  EXPECT_EQ(QueryServiceConfigW(service, &config), kErrorAccessDenied);
  EXPECT_EQ(ControlServiceStop(service), kErrorAccessDenied);
  EXPECT_EQ(DeleteService(service), kErrorAccessDenied);
}

TEST_F(ServicesContract, AStoppedDriverIsNotActiveAndItsStartTypeChangesAlone) {
  ServiceHandle service;
  ASSERT_EQ(OpenServiceW(manager_, kName, kServiceQueryConfig | kServiceChangeConfig | kServiceStop,
                         &service),
            kErrorSuccess);
  // Stopping a driver that is already stopped is service-not-active. Changing the start type to
  // disabled leaves the type and image path as they were.
  EXPECT_EQ(ControlServiceStop(service), kErrorServiceNotActive);
  ASSERT_EQ(ChangeServiceStartType(service, kServiceDisabled), kErrorSuccess);
  ServiceConfig config;
  ASSERT_EQ(QueryServiceConfigW(service, &config), kErrorSuccess);
  EXPECT_EQ(config.start_type, kServiceDisabled);
  EXPECT_EQ(config.service_type, kServiceKernelDriver);
  EXPECT_EQ(config.binary_path_name, kImage);
}

TEST_F(ServicesContract, ADeletedServiceDisappearsOnceItsLastHandleCloses) {
  ServiceHandle service;
  ASSERT_EQ(OpenServiceW(manager_, kName, kServiceDelete | kServiceQueryStatus, &service),
            kErrorSuccess);
  ASSERT_EQ(DeleteService(service), kErrorSuccess);
  // The first delete only marks the service, and a second reports it already marked. It disappears
  // once service is closed, after which opening it gives the same does-not-exist as a name never
  // created.
  EXPECT_EQ(DeleteService(service), kErrorServiceMarkedForDelete);
  service.Close();
  ServiceHandle again;
  EXPECT_EQ(OpenServiceW(manager_, kName, kServiceQueryStatus, &again), kErrorServiceDoesNotExist);
  EXPECT_EQ(OpenServiceW(manager_, L"VellmoraNoSuchService", kServiceQueryStatus, &again),
            kErrorServiceDoesNotExist);
}

TEST_F(ServicesContract, StartingNeedsItsAccessAndRefusesADisabledDriver) {
  ServiceHandle service;
  ASSERT_EQ(OpenServiceW(manager_, kName, kServiceQueryStatus | kServiceChangeConfig, &service),
            kErrorSuccess);
  // Without kServiceStart the start is denied. Reopened with that right and then disabled, the
  // driver is refused as disabled and stays stopped.
  EXPECT_EQ(StartServiceW(service), kErrorAccessDenied);
  service.Close();
  ASSERT_EQ(OpenServiceW(manager_, kName,
                         kServiceQueryStatus | kServiceChangeConfig | kServiceStart, &service),
            kErrorSuccess);
  ASSERT_EQ(ChangeServiceStartType(service, kServiceDisabled), kErrorSuccess);
  EXPECT_EQ(StartServiceW(service), kErrorServiceDisabled);
  std::uint32_t state = 0;
  ASSERT_EQ(QueryServiceStatusEx(service, &state), kErrorSuccess);
  EXPECT_EQ(state, kServiceStopped);
}

TEST_F(ServicesContract, ADriverWhoseImageIsMissingDoesNotStart) {
  ServiceHandle service;
  ASSERT_EQ(OpenServiceW(manager_, kName, kServiceQueryStatus | kServiceStart, &service),
            kErrorSuccess);
  // Any failure other than already-running is accepted, since the exact error for a missing image
  // is not fixed here. What the test requires is that the driver stays stopped.
  const Win32Error error = StartServiceW(service);
  EXPECT_NE(error, kErrorSuccess);
  EXPECT_NE(error, kErrorServiceAlreadyRunning);
  std::uint32_t state = 0;
  ASSERT_EQ(QueryServiceStatusEx(service, &state), kErrorSuccess);
  EXPECT_EQ(state, kServiceStopped);
}

TEST(EnvironmentExpansionContract, DefinedReferencesExpandAndOthersStay) {
  TestMachine machine;
  const std::wstring value = L"D:\\Expanded";
  ASSERT_EQ(SetEnvironmentVariableW(L"VELLMORA_EXPAND_TEST", &value), kErrorSuccess);
  std::wstring expanded;
  // The reference is written in lower case yet still expands. An unset variable's reference and a
  // lone % stay as written.
  ASSERT_EQ(ExpandEnvironmentStringsW(L"%vellmora_expand_test%\\a.sys %VELLMORA_UNSET_X% 100%",
                                      32768, &expanded),
            kErrorSuccess);
  EXPECT_EQ(expanded, L"D:\\Expanded\\a.sys %VELLMORA_UNSET_X% 100%");
  // The expansion is the 11 characters of D:\Expanded, so a size of 11 leaves no room for a
  // terminating zero and is too small.
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%VELLMORA_EXPAND_TEST%", 11, &expanded),
            kErrorInsufficientBuffer);
  // A null value removes the variable so it does not outlast the test.
  SetEnvironmentVariableW(L"VELLMORA_EXPAND_TEST", nullptr);
}

}  // namespace
