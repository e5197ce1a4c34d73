// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/WireBytes.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Inkora::Skrib {

/// The tablet's command set over one Interface: one operation per feature
/// report and direction. Stateless apart from the interface pointer; no
/// status checks and no retries (see ProtocolHelper and Tablet for those).
///
/// Byte order on the wire is fixed per report and mixed; every field is
/// packed byte by byte.
class INKORA_API Protocol {
public:
  // These are plain byte constants, not enumerators, and each equals an EncodingMode value: Raw 0
  // is 1bit, Zlib 1 is 1bit_Zlib, 16bit_565 2 is 16bit. Because a uint8_t never converts
  // implicitly to an unscoped enum, passing one of them to setStartImageData picks the uint8_t
  // overload.
  static constexpr uint8_t EncodingMode_Raw = 0;
  static constexpr uint8_t EncodingMode_Zlib = 1;
  static constexpr uint8_t EncodingMode_16bit_565 = 2;
  // This is the bit that every _Bulk encoding adds to its base mode: 0x10 | 0 = 16 (1bit_Bulk),
  // 0x10 | 2 = 18 (16bit_Bulk), 0x10 | 4 = 20 (24bit_Bulk).
  static constexpr uint8_t EncodingMode_Bulk = 0x10;

  using PublicKey = std::array<uint8_t, 16>;
  using DHprime = std::array<uint8_t, 16>;
  using DHbase = std::array<uint8_t, 2>;
  using ReportSizeCollection = std::array<uint16_t, 256>;

  // Each enumerator is the identifier byte at the start of one report. reportLength maps it to a
  // full length, and ProtocolHelper builds status-table keys by OR-ing it with a direction; for
  // example, StartCapture (21 = 0x15) written gives key 0x0215.
  enum ReportId : uint8_t {
    ReportId_PenData = 1,
    ReportId_Status = 3,
    ReportId_Reset = 4,
    ReportId_HidInformation = 6,
    ReportId_Information = 8,
    ReportId_Capability = 9,
    ReportId_Uid = 10,
    ReportId_Uid2 = 11,
    ReportId_DefaultMode = 12,
    ReportId_ReportRate = 13,
    ReportId_RenderingMode = 14,
    ReportId_Eserial = 15,
    ReportId_PenDataEncrypted = 16,
    ReportId_HostPublicKey = 19,
    ReportId_DevicePublicKey = 20,
    ReportId_StartCapture = 21,
    ReportId_EndCapture = 22,
    ReportId_DHprime = 26,
    ReportId_DHbase = 27,
    ReportId_ClearScreen = 32,
    ReportId_InkingMode = 33,
    ReportId_InkThreshold = 34,
    ReportId_ClearScreenArea = 35,
    ReportId_StartImageDataArea = 36,
    ReportId_StartImageData = 37,
    ReportId_ImageDataBlock = 38,
    ReportId_EndImageData = 39,
    ReportId_HandwritingThicknessColor = 40,
    ReportId_BackgroundColor = 41,
    ReportId_HandwritingDisplayArea = 42,
    ReportId_BacklightBrightness = 43,
    ReportId_ScreenContrast = 44,
    ReportId_HandwritingThicknessColor24 = 45,
    ReportId_BackgroundColor24 = 46,
    ReportId_BootScreen = 47,
    ReportId_PenDataOption = 48,
    ReportId_PenDataEncryptedOption = 49,
    ReportId_PenDataOptionMode = 50,
    ReportId_PenDataTimeCountSequenceEncrypted = 51,
    ReportId_PenDataTimeCountSequence = 52,
    ReportId_EncryptionCommand = 64,
    ReportId_EncryptionStatus = 80,
    ReportId_GetReport = 128,
    ReportId_SetResult = 129,
    ReportId_PinPadData = 144,
    ReportId_PinPadDataEncrypted = 145,
    ReportId_PinOperationMode = 146,
    ReportId_OperationMode = 147,
    ReportId_RomStartImageData = 148,
    ReportId_RomImageOccupancy = 149,
    ReportId_RomImageHash = 150,
    ReportId_RomImageDelete = 151,
    ReportId_CurrentImageArea = 152,
    ReportId_EventData = 153,
    ReportId_EventDataEncrypted = 154,
    ReportId_RomImageDisplay = 155,
    ReportId_ReportSizeCollection = 255
  };

  /// Full length of each report of the catalogue, identifier included, as
  /// the host and the tablets exchange it; 0 for identifiers the catalogue
  /// does not describe. The image data block has a short and a long form
  /// (ImageDataBlock::reportLengthShort and reportLengthLong); this gives the
  /// short one, which every tablet takes.
  static constexpr uint16_t reportLength(ReportId reportId) noexcept;

  // ProtocolHelper::statusBit maps these codes to mask bits. Codes 0 to 5 take bit 1 << code, for
  // example RomBusy 5 gives 0x20, and SystemReset (255) takes 0x40. StatusBit_All (0x3F) therefore
  // covers the first six codes and leaves SystemReset out.
  enum StatusCode : uint8_t {
    StatusCode_Ready = 0,
    StatusCode_Image = 1,
    StatusCode_Capture = 2,
    StatusCode_Calculation = 3,
    StatusCode_Image_Boot = 4,
    StatusCode_RomBusy = 5,
    StatusCode_SystemReset = 255
  };

  // These are the values of Status::lastResultCode. The graphics errors start at 16, the pad error
  // is 32 and the stored-image errors start at 51, so the numbers between them have no enumerator.
  enum ErrorCode : uint8_t {
    ErrorCode_None = 0,
    ErrorCode_WrongReportId = 1,
    ErrorCode_WrongState = 2,
    ErrorCode_CRC = 3,
    ErrorCode_BadParameter = 4,
    ErrorCode_GraphicsWrongEncodingType = 16,
    ErrorCode_GraphicsImageTooLong = 17,
    ErrorCode_GraphicsZlibError = 18,
    ErrorCode_GraphicsWrongParameters = 21,
    ErrorCode_PadNotExist = 32,
    ErrorCode_RomSizeOverflow = 51,
    ErrorCode_RomInvalidParameter = 52,
    ErrorCode_RomErrorCRC = 53
  };

  enum ResetFlag : uint8_t { ResetFlag_Software = 0, ResetFlag_Hardware = 1 };
  enum DefaultMode : uint8_t { DefaultMode_HID = 1, DefaultMode_Serial = 2 };
  enum RenderingMode : uint8_t { RenderingMode_Legacy = 0, RenderingMode_WILL = 1 };
  enum InkingMode : uint8_t { InkingMode_Off = 0, InkingMode_On = 1 };

  // Without the bulk bit the modes are 0, 1, 2 and 4; 3 has no enumerator.
  // ProtocolHelper::writeImageCommon treats the three _Bulk modes differently from the others when
  // it sends the data phase.
  enum EncodingMode : uint8_t {
    EncodingMode_1bit = 0,
    EncodingMode_1bit_Zlib = 1,
    EncodingMode_16bit = 2,
    EncodingMode_24bit = 4,
    EncodingMode_1bit_Bulk = 16,
    EncodingMode_16bit_Bulk = 18,
    EncodingMode_24bit_Bulk = 20
  };

  enum EndImageDataFlag : uint8_t { EndImageDataFlag_Commit = 0, EndImageDataFlag_Abandon = 1 };
  enum BootScreenFlag : uint8_t { BootScreenFlag_Disable = 0, BootScreenFlag_Enable = 1 };

  enum PenDataOptionMode : uint8_t {
    PenDataOptionMode_None = 0,
    PenDataOptionMode_TimeCount = 1,
    PenDataOptionMode_SequenceNumber = 2,
    PenDataOptionMode_TimeCountSequence = 3
  };

  enum OperationModeType : uint8_t {
    OperationModeType_Normal = 0,
    OperationModeType_PinPad = 1,
    OperationModeType_SlideShow = 2,
    OperationModeType_KeyPad = 3,
    OperationModeType_Signature = 4,
    OperationModeType_MessageBox = 5
  };

  // The _All values 1 to 5 equal the OperationModeType of the same mode, and each _Number value is
  // that type plus 5. For example, SlideShow is 2, SlideShow_All is 2 and SlideShow_Number is 7.
  // The All value 0 has no per-mode counterpart.
  enum RomImageDeleteMode : uint8_t {
    RomImageDeleteMode_All = 0,
    RomImageDeleteMode_PinPad_All = 1,
    RomImageDeleteMode_SlideShow_All = 2,
    RomImageDeleteMode_KeyPad_All = 3,
    RomImageDeleteMode_Signature_All = 4,
    RomImageDeleteMode_MessageBox_All = 5,
    RomImageDeleteMode_PinPad_Number = 6,
    RomImageDeleteMode_SlideShow_Number = 7,
    RomImageDeleteMode_KeyPad_Number = 8,
    RomImageDeleteMode_Signature_Number = 9,
    RomImageDeleteMode_MessageBox_Number = 10
  };

  // This enum and the next two give the three arguments of
  // EncryptionCommand::initializeSetEncryptionType. EncryptionStatus keeps fields of the same
  // names as plain uint8_t, so they can also hold values outside these enumerators.
  enum SymmetricKeyType : uint8_t {
    SymmetricKeyType_AES128 = 0,
    SymmetricKeyType_AES192 = 1,
    SymmetricKeyType_AES256 = 2
  };

  enum AsymmetricKeyType : uint8_t {
    AsymmetricKeyType_RSA1024 = 0,
    AsymmetricKeyType_RSA1536 = 1,
    AsymmetricKeyType_RSA2048 = 2
  };

  enum AsymmetricPaddingType : uint8_t {
    AsymmetricPaddingType_None = 0,
    AsymmetricPaddingType_PKCS1 = 1,
    AsymmetricPaddingType_OAEP = 2
  };

  // getEncryptionCommand takes one of these numbers to select which command's answer it reads
  // back.
  enum EncryptionCommandNumber : uint8_t {
    EncryptionCommandNumber_SetEncryptionType = 1,
    EncryptionCommandNumber_SetParameterBlock = 2,
    EncryptionCommandNumber_GetStatusBlock = 3,
    EncryptionCommandNumber_GetParameterBlock = 4,
    EncryptionCommandNumber_GenerateSymmetricKey = 5
  };

  // This index selects the RSA parameter for initializeSetParameterBlock and
  // initializeGetParameterBlock. EncryptionStatus has a ready status byte for e, n and c but none
  // for m.
  enum EncryptionCommandParameterBlockIndex : uint8_t {
    EncryptionCommandParameterBlockIndex_RSAe = 0,
    EncryptionCommandParameterBlockIndex_RSAn = 1,
    EncryptionCommandParameterBlockIndex_RSAc = 2,
    EncryptionCommandParameterBlockIndex_RSAm = 3
  };

  /// RSA parameter status byte meaning ready; other values are failures.
  static constexpr uint8_t StatusCodeRSA_Ready = 0;

  // ---- value structures of the feature reports ----

  struct Rectangle {
    // Coordinates are whole pixels, and nothing here checks that the upper left lies above and
    // left of the lower right.
    uint16_t upperLeftXpixel = 0;
    uint16_t upperLeftYpixel = 0;
    uint16_t lowerRightXpixel = 0;
    uint16_t lowerRightYpixel = 0;

    Rectangle() = default;
    Rectangle(uint16_t upperLeftX, uint16_t upperLeftY, uint16_t lowerRightX, uint16_t lowerRightY)
        : upperLeftXpixel(upperLeftX), upperLeftYpixel(upperLeftY), lowerRightXpixel(lowerRightX),
          lowerRightYpixel(lowerRightY) {}

    /// A rectangle as reports carry it: four little-endian 16-bit values,
    /// upper left x and y, then lower right x and y (8 bytes).
    static Rectangle fromBytes(const uint8_t* p);
    void toBytes(uint8_t* p) const;
  };

  // This type is distinct from Rectangle only so that setHandwritingDisplayArea can be overloaded
  // on it. The non-explicit constructor and the assignment let any Rectangle turn into one.
  struct HandwritingDisplayArea : Rectangle {
    HandwritingDisplayArea() = default;
    HandwritingDisplayArea(const Rectangle& rectangle) : Rectangle(rectangle) {}
    HandwritingDisplayArea& operator=(const Rectangle& rectangle) {
      Rectangle::operator=(rectangle);
      return *this;
    }
  };

  // Report 3 is five bytes: the identifier plus these four (two single bytes and the 16-bit word).
  struct Status {
    StatusCode statusCode = StatusCode_Ready;
    ErrorCode lastResultCode = ErrorCode_None;
    uint16_t statusWord = 0;
  };

  // Report 6 is nine bytes: the identifier plus three 16-bit values.
  struct HidInformation {
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
  };

  // The 17 bytes of report 8 are the identifier, the nine name characters, the three single bytes
  // and the four secureIcVersion bytes: 1 + 9 + 3 + 4 = 17.
  struct Information {
    union {
      char modelName[9];
      char modelNameNullTerminated[10];
    };
    uint8_t firmwareMajorVersion = 0;
    uint8_t firmwareMinorVersion = 0;
    uint8_t secureIc = 0;
    std::array<uint8_t, 4> secureIcVersion{};

    // This zeroes all ten bytes of the larger union member. Up to nine characters written into
    // modelName are then always followed by a zero, so modelNameNullTerminated can be read as a C
    // string.
    Information() : modelNameNullTerminated{} {}
  };

  // encodingFlag and zlibColorSupport are two names for one byte.
  // ProtocolHelper::encodingFlagSupportsColor tests bits 2 and 3 of it, and simulateEncodingFlag
  // supplies a value by product when a tablet reports none.
  struct Capability {
    uint16_t tabletMaxX = 0;
    uint16_t tabletMaxY = 0;
    uint16_t tabletMaxPressure = 0;
    uint16_t screenWidth = 0;
    uint16_t screenHeight = 0;
    uint8_t maxReportRate = 0;
    uint16_t resolution = 0;
    union {
      uint8_t encodingFlag;
      uint8_t zlibColorSupport;
    };

    // This initialises the union through encodingFlag, which also leaves zlibColorSupport at 0
    // because they share the byte.
    Capability() : encodingFlag(0) {}

    /// The capability as report 9 carries it after its identifier: maximum
    /// x, y and pressure, screen width and height (big-endian 16-bit each),
    /// the maximum report rate, the resolution (big-endian) and the encoding
    /// flag (14 bytes).
    static Capability fromBytes(const uint8_t* p);
    void toBytes(uint8_t* p) const;
  };

  // Report 11 is eleven bytes: the identifier plus the ten characters. The constructor zeroes the
  // eleventh byte so uid2NullTerminated stays terminated.
  struct Uid2 {
    union {
      char uid2[10];
      char uid2NullTerminated[11];
    };
    Uid2() : uid2NullTerminated{} {}
  };

  // Report 15 is fourteen bytes: the identifier plus the thirteen characters. The zeroed
  // fourteenth byte terminates eSerialNullTerminated.
  struct Eserial {
    union {
      char eSerial[13];
      char eSerialNullTerminated[14];
    };
    Eserial() : eSerialNullTerminated{} {}
  };

  // Report 34 is five bytes: the identifier plus the two 16-bit marks.
  struct InkThreshold {
    uint16_t onPressureMark = 0;
    uint16_t offPressureMark = 0;
  };

  // Each report length exceeds its maximum payload by three bytes (256 − 253 and 2560 − 2557), one
  // of which is the identifier.
  struct ImageDataBlock {
    static constexpr uint16_t maxLengthHID = 253;
    static constexpr uint16_t maxLengthSerial = 2557;
    static constexpr uint16_t maxLengthLarge = 2557;
    /// Report lengths, identifier included: blocks up to maxLengthHID bytes
    /// travel in the short report, longer ones in the long report.
    static constexpr uint16_t reportLengthShort = 256;
    static constexpr uint16_t reportLengthLong = 2560;

    // This is the count of valid bytes at the front of data. setImageDataBlock throws
    // std::range_error when it exceeds 2557, the size of data.
    uint16_t length = 0;
    std::array<uint8_t, 2557> data{};
  };

  // Report 40 is four bytes: the identifier, the 16-bit colour and the thickness byte.
  struct HandwritingThicknessColor {
    uint16_t penColor = 0;
    uint8_t penThickness = 0;
  };

  // Report 45 is five bytes: the identifier, three colour bytes and the thickness byte, which is
  // why only 24 of the 32 bits count.
  struct HandwritingThicknessColor24 {
    uint32_t penColor = 0; // 24 bits used
    uint8_t penThickness = 0;
  };

  struct OperationMode_PinPad {
    uint8_t screenSelect = 0;
    uint8_t pinBypass = 0;
    uint8_t minDigit = 0;
    uint8_t maxDigit = 0;
    uint8_t numberHiddenMode = 0;
    uint8_t idAfterEnter = 0;
    uint8_t idAfterCancel = 0;
  };

  // initializeSlideShow packs the slide numbers two per byte. For example, slides 3 and 7 become
  // data[2] = 0x37, and an interval of 1000 becomes data[7..10] = 00 00 03 E8. Slide numbers above
  // 15 do not fit a nibble.
  struct OperationMode_SlideShow {
    uint8_t workingMode = 0;
    uint8_t numberOfSlides = 0;
    std::array<uint8_t, 10> slideNumber{};
    uint32_t interval = 0;
  };

  struct OperationMode_KeyPad {
    uint8_t screenSelect = 0;
    uint8_t idAfterSelect = 0;
  };

  struct OperationMode_Signature {
    uint8_t signatureScreen = 0;
    std::array<uint8_t, 3> keyDefinition{};
    uint8_t idAfterEnter = 0;
    uint8_t idAfterCancel = 0;
  };

  /// Report 147. The typed initializers pack their settings into `data`:
  ///  - PIN pad: the seven fields in declaration order, data[0..6].
  ///  - Slide show: data[0] workingMode, data[1] numberOfSlides, data[2..6]
  ///    the ten slide numbers as nibbles (high nibble first, values 0..15),
  ///    data[7..10] interval big-endian.
  ///  - Key pad: data[0] screenSelect, data[1] idAfterSelect.
  ///  - Signature: data[0] signatureScreen, data[1..3] keyDefinition,
  ///    data[4] idAfterEnter, data[5] idAfterCancel.
  struct OperationMode {
    // Report 147 is thirteen bytes: the identifier, this mode byte and the eleven data bytes.
    uint8_t operationMode = OperationModeType_Normal;
    std::array<uint8_t, 11> data{};

    static OperationMode initializeNormal();
    static OperationMode initializePinPad(const OperationMode_PinPad& pinPad);
    static OperationMode initializeSlideShow(const OperationMode_SlideShow& slideShow);
    static OperationMode initializeKeyPad(const OperationMode_KeyPad& keyPad);
    static OperationMode initializeSignature(const OperationMode_Signature& signature);
  };

  /// Report 148. The initializers pack their mode-specific arguments into
  /// `data`:
  ///  - PIN pad: data[0], data[1] the two extra bytes.
  ///  - Key pad: data[0] the extra byte; the enabled keys as bits of a
  ///    little-endian word in data[1..2] (key k is bit k).
  ///  - Signature: the enabled keys as bits 0..2 of data[0].
  ///  - Slide show, message box: data stays zero.
  struct RomStartImageData {
    // Nine key flags need bits 0 to 8. For example, keys 0 and 8 enabled give the word 0x0101, so
    // data[1] = 0x01 and data[2] = 0x01. For the signature mode, keys 0 and 2 give data[0] = 0x05.
    static constexpr size_t KeyPadKeyEnabled = 9;
    static constexpr size_t SigKeyEnabled = 3;

    EncodingMode encodingMode = EncodingMode_1bit;
    OperationModeType operationMode = OperationModeType_Normal;
    bool imageType = false;
    uint8_t imageNumber = 0;
    std::array<uint8_t, 3> data{};

    static RomStartImageData initializePinPad(EncodingMode encodingMode, bool imageType, uint8_t imageNumber,
                                              uint8_t data0, uint8_t data1);
    static RomStartImageData initializeSlideShow(EncodingMode encodingMode, bool imageType, uint8_t imageNumber);
    static RomStartImageData initializeKeyPad(EncodingMode encodingMode, bool imageType, uint8_t imageNumber,
                                              uint8_t data0, std::array<bool, KeyPadKeyEnabled> keyEnabled);
    static RomStartImageData initializeSignature(EncodingMode encodingMode, bool imageType, uint8_t imageNumber,
                                                 std::array<bool, SigKeyEnabled> keyEnabled);
    static RomStartImageData initializeMessageBox(EncodingMode encodingMode, bool imageType, uint8_t imageNumber);
  };

  // The first three fields have the same meaning as the three arguments of setRomImageHash. hash
  // holds sixteen bytes, and result is a separate status byte.
  struct RomImageHash {
    uint8_t operationMode = 0;
    bool imageType = false;
    uint8_t imageNumber = 0;
    uint8_t result = 0;
    std::array<uint8_t, 16> hash{};
  };

  // The RSA status bytes are compared with StatusCodeRSA_Ready (0).
  // ProtocolHelper::generateSymmetricKeyAndWaitForEncryptionStatus returns this structure after
  // asking for a session key.
  struct EncryptionStatus {
    static constexpr ReportId reportId = ReportId_EncryptionStatus;
    static constexpr size_t reportSize = 16;

    uint8_t symmetricKeyType = 0;
    uint8_t asymmetricPaddingType = 0;
    uint8_t asymmetricKeyType = 0;
    uint8_t statusCodeRSAe = 0;
    uint8_t statusCodeRSAn = 0;
    uint8_t statusCodeRSAc = 0;
    uint8_t lastResultCode = 0;
    bool rng = false;
    bool sha1 = false;
    bool aes = false;
  };

  // Report 64 is 68 bytes: the identifier, the command number, parameter, lengthOrIndex and the 64
  // data bytes. lengthOrIndex holds a length or an index depending on the command.
  // initializeSetParameterBlock rejects lengths above 64 because data cannot hold more.
  struct EncryptionCommand {
    EncryptionCommandNumber encryptionCommandNumber = EncryptionCommandNumber_SetEncryptionType;
    uint8_t parameter = 0;
    uint8_t lengthOrIndex = 0;
    std::array<uint8_t, 64> data{};

    static EncryptionCommand initializeSetEncryptionType(SymmetricKeyType symmetricKeyType,
                                                         AsymmetricPaddingType asymmetricPaddingType,
                                                         AsymmetricKeyType asymmetricKeyType);
    /// Throws std::length_error when `length` exceeds 64.
    static EncryptionCommand initializeSetParameterBlock(EncryptionCommandParameterBlockIndex index, uint8_t length,
                                                         const uint8_t* data);
    static EncryptionCommand initializeGenerateSymmetricKey();
    static EncryptionCommand initializeGetParameterBlock(EncryptionCommandParameterBlockIndex index, uint8_t offset);
  };

  // ---- input reports (unsolicited; decoded by ProtocolHelper::ReportHandler) ----

  struct PenData {
    static constexpr ReportId reportId = ReportId_PenData;
    static constexpr size_t reportSize = 6;

    uint8_t rdy = 0;
    uint8_t sw = 0;
    uint16_t pressure = 0;
    uint16_t x = 0;
    uint16_t y = 0;

    /// One pen sample as every pen report carries it (6 bytes): byte 0 holds
    /// rdy in bit 7, sw in bits 4-6 and the pressure's high four bits in bits
    /// 0-3; byte 1 the pressure's low byte; then x and y big-endian. `p` is a
    /// pointer or random-access iterator to bytes.
    template <class It>
    static PenData fromBytes(It p) {
      // The cast to uint8_t matters when It points to char. A signed char such as 0x85 would
      // otherwise be negative, and the shifts below would carry sign bits into rdy and sw.
      const uint8_t b0 = static_cast<uint8_t>(p[0]);
      PenData pen;
      pen.rdy = static_cast<uint8_t>(b0 >> 7);
      pen.sw = static_cast<uint8_t>((b0 >> 4) & 0x07);
      // The pressure is twelve bits, 0 to 4095. For example, bytes 0x85 0x10 give rdy 1, sw 0 and
      // pressure 0x510 = 1296.
      pen.pressure = static_cast<uint16_t>(((b0 & 0x0F) << 8) | static_cast<uint8_t>(p[1]));
      pen.x = WireBytes::getBE16(p + 2);
      pen.y = WireBytes::getBE16(p + 4);
      return pen;
    }
    // This is the inverse of fromBytes. p needs six writable bytes, rdy keeps only its low bit, sw
    // keeps three bits, and pressure bits above the twelfth are dropped.
    void toBytes(uint8_t* p) const {
      p[0] = static_cast<uint8_t>(((rdy & 0x01) << 7) | ((sw & 0x07) << 4) | ((pressure >> 8) & 0x0F));
      p[1] = static_cast<uint8_t>(pressure);
      WireBytes::putBE16(p + 2, x);
      WireBytes::putBE16(p + 4, y);
    }
  };

  // reportSize is the six-byte pen sample plus the two-byte option word.
  struct PenDataOption : PenData {
    static constexpr ReportId reportId = ReportId_PenDataOption;
    static constexpr size_t reportSize = 8;

    uint16_t option = 0;
  };

  // reportSize is the six-byte pen sample plus the two 16-bit counters: 6 + 2 + 2 = 10.
  struct PenDataTimeCountSequence : PenData {
    static constexpr ReportId reportId = ReportId_PenDataTimeCountSequence;
    static constexpr size_t reportSize = 10;

    uint16_t timeCount = 0;
    uint16_t sequence = 0;
  };

  // The sixteen encrypted bytes match the 32-bit session id plus two six-byte pen samples: 4 + 12
  // = 16.
  struct PenDataEncrypted {
    static constexpr ReportId reportId = ReportId_PenDataEncrypted;
    static constexpr size_t reportSize = 16;
    static constexpr size_t encryptedSize = 16;

    uint32_t sessionId = 0;
    std::array<PenData, 2> penData{};
  };

  // reportSize exceeds encryptedSize by four bytes, the size of the two 16-bit option words.
  struct PenDataEncryptedOption : PenDataEncrypted {
    static constexpr ReportId reportId = ReportId_PenDataEncryptedOption;
    static constexpr size_t reportSize = 20;
    static constexpr size_t encryptedSize = 16;

    std::array<uint16_t, 2> option{};
  };

  struct PenDataTimeCountSequenceEncrypted : PenDataTimeCountSequence {
    static constexpr ReportId reportId = ReportId_PenDataTimeCountSequenceEncrypted;
    static constexpr size_t reportSize = 16;
    static constexpr size_t encryptedSize = 16;

    uint32_t sessionId = 0;
  };

  // This has the same sixteen-byte shape as PublicKey, but it is a distinct type, so it can carry
  // its own reportId and reportSize. Report 20 is seventeen bytes.
  struct DevicePublicKey : std::array<uint8_t, 16> {
    static constexpr ReportId reportId = ReportId_DevicePublicKey;
    static constexpr size_t reportSize = 16;
  };

  // Report 153 is nine bytes: the identifier plus these eight data bytes.
  struct EventData {
    static constexpr ReportId reportId = ReportId_EventData;
    static constexpr size_t reportSize = 9;

    uint8_t operationMode = 0;
    std::array<uint8_t, 8> data{};
  };

  struct EventDataEncrypted : EventData {
    static constexpr ReportId reportId = ReportId_EventDataEncrypted;
    static constexpr size_t reportSize = 16;
    static constexpr size_t encryptedSize = 16;

    uint32_t sessionId = 0;
  };

  // operationModeType names the mode this decoding belongs to; initialize throws std::bad_cast for
  // events of other modes. The PIN-pad and key-pad decoders of both the plain and encrypted events
  // share reportId with EventData and EventDataEncrypted.
  struct EventDataPinPad {
    static constexpr ReportId reportId = ReportId_EventData;
    static constexpr size_t reportSize = 9;
    static constexpr OperationModeType operationModeType = OperationModeType_PinPad;

    uint8_t keyInput = 0;
    std::array<uint8_t, 13> pin{};

    /// Throws std::bad_cast when the event is not a PIN-pad event.
    static EventDataPinPad initialize(const EventData& eventData);
  };

  struct EventDataKeyPad {
    static constexpr ReportId reportId = ReportId_EventData;
    static constexpr size_t reportSize = 9;
    static constexpr OperationModeType operationModeType = OperationModeType_KeyPad;

    uint8_t screenSelected = 0;
    uint8_t keyNumber = 0;

    static EventDataKeyPad initialize(const EventData& eventData);
  };

  struct EventDataSignature {
    static constexpr ReportId reportId = ReportId_EventData;
    static constexpr size_t reportSize = 9;
    static constexpr OperationModeType operationModeType = OperationModeType_Signature;

    uint8_t keyValue = 0;

    static EventDataSignature initialize(const EventData& eventData);
  };

  struct EventDataPinPadEncrypted : EventDataPinPad {
    static constexpr ReportId reportId = ReportId_EventDataEncrypted;
    static constexpr size_t reportSize = 16;
    static constexpr size_t encryptedSize = 16;

    uint32_t sessionId = 0;

    static EventDataPinPadEncrypted initialize(const EventDataEncrypted& eventData);
  };

  struct EventDataKeyPadEncrypted : EventDataKeyPad {
    static constexpr ReportId reportId = ReportId_EventDataEncrypted;
    static constexpr size_t reportSize = 16;
    static constexpr size_t encryptedSize = 16;

    uint32_t sessionId = 0;

    static EventDataKeyPadEncrypted initialize(const EventDataEncrypted& eventData);
  };

  struct EventDataSignatureEncrypted : EventDataSignature {
    static constexpr ReportId reportId = ReportId_EventDataEncrypted;
    static constexpr size_t reportSize = 16;
    static constexpr size_t encryptedSize = 16;

    uint32_t sessionId = 0;

    static EventDataSignatureEncrypted initialize(const EventDataEncrypted& eventData);
  };

  // ---- construction ----

  explicit Protocol(Interface& intf) noexcept : m_interface(&intf) {}
  // The interface is never owned and is held as a pointer, so a Protocol can be reassigned and
  // rebound. It has no other state, so rebinding loses nothing. The returned reference allows
  // chaining.
  Protocol& rebind(Interface& intf) noexcept {
    m_interface = &intf;
    return *this;
  }
  // This gives direct access to the bound Interface. Protocol adds no status checks or retries to
  // what is called through it.
  Interface* operator->() const noexcept { return m_interface; }

  // ---- identity and status ----
  Status getStatus();
  void setReset(ResetFlag resetFlag);
  HidInformation getHidInformation();
  Information getInformation();
  Capability getCapability();
  // Report 10 is five bytes: the identifier plus the 32-bit value that getUid and setUid exchange.
  uint32_t getUid();
  void setUid(uint32_t uid);
  Uid2 getUid2();
  Eserial getEserial();
  // There are 256 entries, one for each identifier value a byte can hold.
  // ProtocolHelper::supportsEncryption can answer from this table alone when it lacks report 26.
  ReportSizeCollection getReportSizeCollection();

  // ---- modes and settings ----
  uint8_t getDefaultMode();
  void setDefaultMode(DefaultMode defaultMode);
  uint8_t getReportRate();
  void setReportRate(uint8_t reportRate);
  uint8_t getRenderingMode();
  void setRenderingMode(RenderingMode renderingMode);
  uint8_t getInkingMode();
  void setInkingMode(InkingMode inkingMode);
  uint8_t getPenDataOptionMode();
  void setPenDataOptionMode(PenDataOptionMode penDataOptionMode);
  InkThreshold getInkThreshold();
  void setInkThreshold(const InkThreshold& inkThreshold);
  uint8_t getBootScreen();
  void setBootScreen(BootScreenFlag bootScreenFlag);

  // ---- keys and capture ----
  PublicKey getHostPublicKey();
  void setHostPublicKey(const PublicKey& hostPublicKey);
  PublicKey getDevicePublicKey();
  DHprime getDHprime();
  void setDHprime(const DHprime& dhPrime);
  DHbase getDHbase();
  void setDHbase(const DHbase& dhBase);
  /// Followed by a 20 ms pause.
  void setStartCapture(uint32_t sessionId);
  /// Followed by a 20 ms pause.
  void setEndCapture();

  // ---- screen and image transfer ----
  void setClearScreen();
  void setClearScreenArea(const Rectangle& area);
  // Enumerators pick this overload exactly. Raw byte values, including the class's
  // EncodingMode_Raw-style constants, pick the uint8_t overload below.
  void setStartImageData(EncodingMode encodingMode);
  void setStartImageData(uint8_t encodingMode);
  void setStartImageDataArea(EncodingMode encodingMode, const Rectangle& area);
  /// Throws std::range_error "length is out of range" above 2557 bytes.
  void setImageDataBlock(const ImageDataBlock& imageDataBlock);
  void setEndImageData(EndImageDataFlag endImageDataFlag);
  void setEndImageData();
  // Report 42 is nine bytes: the identifier plus the eight-byte rectangle layout that
  // Rectangle::fromBytes reads.
  Rectangle getHandwritingDisplayArea();
  void setHandwritingDisplayArea(const Rectangle& area);
  void setHandwritingDisplayArea(const HandwritingDisplayArea& area);
  Rectangle getCurrentImageArea();
  HandwritingThicknessColor getHandwritingThicknessColor();
  void setHandwritingThicknessColor(const HandwritingThicknessColor& value);
  HandwritingThicknessColor24 getHandwritingThicknessColor24();
  void setHandwritingThicknessColor24(const HandwritingThicknessColor24& value);
  // The 16-bit and 24-bit background reports are three and four bytes: the identifier plus two or
  // three colour bytes.
  uint16_t getBackgroundColor();
  void setBackgroundColor(uint16_t color);
  uint32_t getBackgroundColor24();
  void setBackgroundColor24(uint32_t color);
  uint16_t getBacklightBrightness();
  void setBacklightBrightness(uint16_t brightness);
  uint16_t getScreenContrast();
  void setScreenContrast(uint16_t contrast);

  // ---- operation modes and images stored in the tablet ----
  void setOperationMode(const OperationMode& operationMode);
  OperationMode getOperationMode();
  // This begins a stored-image upload. ProtocolHelper::writeRomImage combines it with the block
  // transfer, the end report and the wait for Ready.
  void setRomStartImageData(const RomStartImageData& romStartImageData);
  void setRomImageHash(OperationModeType operationMode, bool imageType, uint8_t imageNumber);
  RomImageHash getRomImageHash();
  void setRomImageDelete(RomImageDeleteMode deleteMode, bool imageType, uint8_t imageNumber);
  void setRomImageDisplay(OperationModeType operationMode, bool imageType, uint8_t imageNumber);

  // ---- encryption ----
  EncryptionStatus getEncryptionStatus();
  void setEncryptionCommand(const EncryptionCommand& encryptionCommand);
  EncryptionCommand getEncryptionCommand(EncryptionCommandNumber encryptionCommandNumber);

private:
  // This pointer is set only from references, in the constructor and in rebind, so it is never
  // null. The Interface must outlive every call made through it.
  Interface* m_interface;
};

// Because this is constexpr, the result can size buffers at compile time. Input reports are built
// from the structure sizes, for example PenData is 1 + 6 = 7 and EncryptionStatus is 1 + 16 = 17.
// Feature reports are fixed numbers.
constexpr uint16_t Protocol::reportLength(ReportId reportId) noexcept {
  switch (reportId) {
  // Input reports: the identifier and the payload of the decoded structure.
  case ReportId_PenData: return 1 + PenData::reportSize;
  case ReportId_PenDataOption: return 1 + PenDataOption::reportSize;
  case ReportId_PenDataTimeCountSequence: return 1 + PenDataTimeCountSequence::reportSize;
  case ReportId_PenDataEncrypted: return 1 + PenDataEncrypted::reportSize;
  case ReportId_PenDataEncryptedOption: return 1 + PenDataEncryptedOption::reportSize;
  case ReportId_PenDataTimeCountSequenceEncrypted: return 1 + PenDataTimeCountSequenceEncrypted::reportSize;
  case ReportId_DevicePublicKey: return 1 + DevicePublicKey::reportSize;
  case ReportId_EncryptionStatus: return 1 + EncryptionStatus::reportSize;
  case ReportId_EventData: return 1 + EventData::reportSize;
  case ReportId_EventDataEncrypted: return 1 + EventDataEncrypted::reportSize;
  // Feature reports.
  case ReportId_Status: return 5;
  case ReportId_Reset: return 2;
  case ReportId_HidInformation: return 9;
  case ReportId_Information: return 17;
  case ReportId_Capability: return 17;
  case ReportId_Uid: return 5;
  case ReportId_Uid2: return 11;
  case ReportId_DefaultMode: return 3;
  case ReportId_ReportRate: return 2;
  case ReportId_RenderingMode: return 2;
  case ReportId_Eserial: return 14;
  case ReportId_HostPublicKey: return 17;
  case ReportId_StartCapture: return 5;
  case ReportId_EndCapture: return 2;
  case ReportId_DHprime: return 17;
  case ReportId_DHbase: return 3;
  case ReportId_ClearScreen: return 2;
  case ReportId_InkingMode: return 2;
  case ReportId_InkThreshold: return 5;
  case ReportId_ClearScreenArea: return 11;
  case ReportId_StartImageDataArea: return 11;
  case ReportId_StartImageData: return 2;
  case ReportId_ImageDataBlock: return ImageDataBlock::reportLengthShort;
  case ReportId_EndImageData: return 2;
  case ReportId_HandwritingThicknessColor: return 4;
  case ReportId_BackgroundColor: return 3;
  case ReportId_HandwritingDisplayArea: return 9;
  case ReportId_BacklightBrightness: return 3;
  case ReportId_ScreenContrast: return 3;
  case ReportId_HandwritingThicknessColor24: return 5;
  case ReportId_BackgroundColor24: return 4;
  case ReportId_BootScreen: return 2;
  case ReportId_PenDataOptionMode: return 2;
  case ReportId_EncryptionCommand: return 68;
  case ReportId_OperationMode: return 13;
  case ReportId_RomStartImageData: return 7;
  case ReportId_RomImageHash: return 20;
  case ReportId_RomImageDelete: return 3;
  case ReportId_CurrentImageArea: return 9;
  case ReportId_RomImageDisplay: return 3;
  case ReportId_ReportSizeCollection: return 512;
  // Identifiers with no case return 0. These include GetReport, SetResult, PinPadData,
  // PinPadDataEncrypted and PinOperationMode. Callers must treat 0 as unknown rather than as a
  // length.
  default: return 0;
  }
}

} // namespace Inkora::Skrib
