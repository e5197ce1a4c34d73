// The status table: which device states allow which report.
#include <Inkora/Skrib/ProtocolHelper.hpp>

#include <gtest/gtest.h>

#include <set>

using Inkora::Skrib::Protocol;
namespace PH = Inkora::Skrib::ProtocolHelper;

// Walks the whole table: every key may appear once, and every entry must allow at least one state
// and no bit outside StatusBit_All.
TEST(StatusTable, SeventyUniqueKeysWithStatesFromTheCatalogue) {
  std::set<uint16_t> keys;
  for (auto* e = PH::statusTableBegin(); e != PH::statusTableEnd(); ++e) {
    // insert reports false for a key already seen; the failure message prints that key in hex.
    EXPECT_TRUE(keys.insert(e->key).second) << std::hex << e->key;
    EXPECT_NE(e->allowedStates, 0);
    EXPECT_EQ(e->allowedStates & ~PH::StatusBit_All, 0) << "SystemReset is never allowed";
  }
  // All inserts succeeded, so the set's size is the number of entries.
  EXPECT_EQ(keys.size(), 70u);
}

// Each case asks whether a report may be sent in one direction in one device state.
TEST(StatusTable, CanSendCases) {
  struct Case {
    uint8_t status;
    uint8_t report;
    PH::OpDirection direction;
    bool expected;
  };
  // Most cases come in pairs that change only the state or only the direction, so each shows one
  // bit of the table at work; for example EncryptionCommand may be read in the Image state but not
  // set there, and EndCapture may be set during a capture but not in Ready.
  const Case cases[] = {
      {Protocol::StatusCode_Capture, Protocol::ReportId_EndCapture, PH::OpDirection_Set, true},
      {Protocol::StatusCode_Ready, Protocol::ReportId_EndCapture, PH::OpDirection_Set, false},
      {Protocol::StatusCode_Image, Protocol::ReportId_ImageDataBlock, PH::OpDirection_Set, true},
      {Protocol::StatusCode_Ready, Protocol::ReportId_ImageDataBlock, PH::OpDirection_Set, false},
      {Protocol::StatusCode_RomBusy, Protocol::ReportId_Status, PH::OpDirection_Get, true},
      {Protocol::StatusCode_SystemReset, Protocol::ReportId_Status, PH::OpDirection_Get, false},
      {Protocol::StatusCode_Capture, Protocol::ReportId_ScreenContrast, PH::OpDirection_Set, true},
      {Protocol::StatusCode_Image, Protocol::ReportId_ScreenContrast, PH::OpDirection_Set, false},
      {Protocol::StatusCode_RomBusy, Protocol::ReportId_BootScreen, PH::OpDirection_Set, true},
      {Protocol::StatusCode_Image_Boot, Protocol::ReportId_BootScreen, PH::OpDirection_Set, false},
      {Protocol::StatusCode_Calculation, Protocol::ReportId_DevicePublicKey, PH::OpDirection_Get, false},
      {Protocol::StatusCode_Image_Boot, Protocol::ReportId_DevicePublicKey, PH::OpDirection_Get, true},
      {Protocol::StatusCode_Calculation, Protocol::ReportId_HostPublicKey, PH::OpDirection_Get, true},
      {Protocol::StatusCode_Image, Protocol::ReportId_EncryptionCommand, PH::OpDirection_Get, true},
      {Protocol::StatusCode_Image, Protocol::ReportId_EncryptionCommand, PH::OpDirection_Set, false},
      {Protocol::StatusCode_RomBusy, Protocol::ReportId_ReportRate, PH::OpDirection_Get, true},
      {Protocol::StatusCode_Capture, Protocol::ReportId_ReportRate, PH::OpDirection_Set, false},
      {Protocol::StatusCode_Image, Protocol::ReportId_GetReport, PH::OpDirection_Set, true},
  };
  // The direction is streamed in hex, so a failing case can be matched to its row above.
  for (const auto& c : cases)
    EXPECT_EQ(PH::statusCanSend(c.status, c.report, c.direction), c.expected)
        << "status " << int(c.status) << " report " << int(c.report) << " dir " << std::hex << c.direction;
}

// Two different errors: a report and direction pair that has no table entry, and a status value
// outside the known states (6 here).
TEST(StatusTable, ErrorsHaveTheirTexts) {
  try {
    PH::statusCanSend(0, Protocol::ReportId_PenData, PH::OpDirection_Get);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "combination of reportId and opDirection is invalid");
  }
  try {
    PH::statusCanSend(6, Protocol::ReportId_Status, PH::OpDirection_Get);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Invalid Protocol::Status value");
  }
  // Status exists in the table for Get only, so asking to Set it is the invalid-combination error
  // again.
  EXPECT_THROW(PH::statusCanSend(0, Protocol::ReportId_Status, PH::OpDirection_Set), std::logic_error);
}
