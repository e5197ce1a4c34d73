/* The SDK's C interface. Every function returns an Inkora_Return code;
 * after a non-zero code, Inkora_getException gives the details of the
 * failure on the calling thread. Memory the library hands out (arrays, texts,
 * report buffers) is released with Inkora_free. Records are checked by the
 * size the caller passes, so that callers built against older headers keep
 * working. No C++ exception ever crosses this interface. */
#ifndef INKORA_SKRIB_H
#define INKORA_SKRIB_H

#include <Inkora/Export.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int Inkora_bool;

typedef struct tagInkora_Handle_Interface { int unused; } *Inkora_Interface;
typedef struct tagInkora_Handle_InterfaceQueue { int unused; } *Inkora_InterfaceQueue;
typedef struct tagInkora_Handle_Tablet { int unused; } *Inkora_Tablet;

typedef enum tagInkora_Return {
  Inkora_Return_Success = 0,
  Inkora_Return_Unspecified = 1,
  Inkora_Return_InvalidHandle = 2,
  Inkora_Return_InvalidParameter = 3,
  Inkora_Return_InvalidParameterNullPointer = 4,
  Inkora_Return_Unsupported = 5,
  Inkora_Return_Error = 6,
  Inkora_Return_ErrorSizeof = 7,
  Inkora_Return_Exception_Unknown = 8,
  Inkora_Return_Exception_std = 9,
  Inkora_Return_Exception_system_error = 10,
  Inkora_Return_Exception_not_connected = 11,
  Inkora_Return_Exception_device_removed = 12,
  Inkora_Return_Exception_write_not_supported = 13,
  Inkora_Return_Exception_io = 14,
  Inkora_Return_Exception_timeout = 15,
  Inkora_Return_Exception_set = 16,
  Inkora_Return_Exception_ReportHandler = 17,
  Inkora_Return_Exception_EncryptionHandler = 18
} Inkora_Return;

/* ---- records ---- */

typedef struct tagInkora_UsbDeviceBase_v1 {
  uint16_t idVendor;
  uint16_t idProduct;
  uint16_t bcdDevice;
} Inkora_UsbDeviceBase;

typedef struct tagInkora_UsbDevice_v1 {
  struct tagInkora_UsbDeviceBase_v1 usbDevice;
  uint8_t busNumber;
  uint8_t deviceAddress;
} Inkora_UsbDevice;

typedef struct tagInkora_PenData_v1 {
  uint8_t rdy;
  uint8_t sw;
  uint16_t pressure;
  uint16_t x;
  uint16_t y;
} Inkora_PenData;

typedef struct tagInkora_PenDataOption_v1 {
  uint8_t rdy;
  uint8_t sw;
  uint16_t pressure;
  uint16_t x;
  uint16_t y;
  uint16_t option;
} Inkora_PenDataOption;

typedef struct tagInkora_PenDataEncrypted_v1 {
  uint32_t sessionId;
  struct tagInkora_PenData_v1 penData[2];
} Inkora_PenDataEncrypted;

typedef struct tagInkora_PenDataEncryptedOption_v1 {
  uint32_t sessionId;
  struct tagInkora_PenData_v1 penData[2];
  uint16_t option[2];
} Inkora_PenDataEncryptedOption;

typedef struct tagInkora_PenDataTimeCountSequence_v1 {
  uint8_t rdy;
  uint8_t sw;
  uint16_t pressure;
  uint16_t x;
  uint16_t y;
  uint16_t timeCount;
  uint16_t sequence;
} Inkora_PenDataTimeCountSequence;

typedef struct tagInkora_PenDataTimeCountSequenceEncrypted_v1 {
  uint8_t rdy;
  uint8_t sw;
  uint16_t pressure;
  uint16_t x;
  uint16_t y;
  uint16_t timeCount;
  uint16_t sequence;
  uint32_t sessionId;
} Inkora_PenDataTimeCountSequenceEncrypted;

typedef struct tagInkora_DevicePublicKey_v1 {
  uint8_t key[16];
} Inkora_DevicePublicKey;

typedef struct tagInkora_EncryptionStatus_v1 {
  uint8_t symmetricKeyType;
  uint8_t asymmetricPaddingType;
  uint8_t asymmetricKeyType;
  uint8_t statusCodeRSAe;
  uint8_t statusCodeRSAn;
  uint8_t statusCodeRSAc;
  uint8_t lastResultCode;
  Inkora_bool rng;
  Inkora_bool sha1;
  Inkora_bool aes;
} Inkora_EncryptionStatus;

typedef struct tagInkora_EventData_v1 {
  uint8_t operationMode;
  uint8_t data[8];
} Inkora_EventData;

typedef struct tagInkora_EventDataPinPad_v1 {
  uint8_t keyInput;
  uint8_t pin[13];
} Inkora_EventDataPinPad;

typedef struct tagInkora_EventDataKeyPad_v1 {
  uint8_t screenSelected;
  uint8_t keyNumber;
} Inkora_EventDataKeyPad;

typedef struct tagInkora_EventDataSignature_v1 {
  uint8_t keyValue;
} Inkora_EventDataSignature;

typedef struct tagInkora_EventDataEncrypted_v1 {
  uint8_t operationMode;
  uint8_t data[8];
  uint32_t sessionId;
} Inkora_EventDataEncrypted;

typedef struct tagInkora_EventDataPinPadEncrypted_v1 {
  uint8_t keyInput;
  uint8_t pin[13];
  uint32_t sessionId;
} Inkora_EventDataPinPadEncrypted;

typedef struct tagInkora_EventDataKeyPadEncrypted_v1 {
  uint8_t screenSelected;
  uint8_t keyNumber;
  uint32_t sessionId;
} Inkora_EventDataKeyPadEncrypted;

typedef struct tagInkora_EventDataSignatureEncrypted_v1 {
  uint8_t keyValue;
  uint32_t sessionId;
} Inkora_EventDataSignatureEncrypted;

/* A report callback: (user pointer, size of the record, record). Returns 0
 * for success; a non-zero result ends the decoding with
 * Inkora_Return_Exception_ReportHandler. decrypt receives the 16 bytes to
 * decrypt in place (size 16). A null member skips that kind of report. */
typedef int (*Inkora_ReportCallback)(void* user, size_t size, void* record);

typedef struct tagInkora_ReportHandlerFunctionTable_v3 {
  Inkora_ReportCallback onPenData;
  Inkora_ReportCallback onPenDataOption;
  Inkora_ReportCallback onPenDataEncrypted;
  Inkora_ReportCallback onPenDataEncryptedOption;
  Inkora_ReportCallback onDevicePublicKey;
  Inkora_ReportCallback decrypt;
  Inkora_ReportCallback onPenDataTimeCountSequence;
  Inkora_ReportCallback onPenDataTimeCountSequenceEncrypted;
  Inkora_ReportCallback onEncryptionStatus;
  Inkora_ReportCallback onEventData;
  Inkora_ReportCallback onEventDataPinPad;
  Inkora_ReportCallback onEventDataKeyPad;
  Inkora_ReportCallback onEventDataSignature;
  Inkora_ReportCallback onEventDataEncrypted;
  Inkora_ReportCallback onEventDataPinPadEncrypted;
  Inkora_ReportCallback onEventDataKeyPadEncrypted;
  Inkora_ReportCallback onEventDataSignatureEncrypted;
} Inkora_ReportHandlerFunctionTable;

typedef struct tagInkora_ComponentFile_v1 {
  char* name;
  char* version;
} Inkora_ComponentFile;

typedef struct tagInkora_Information_v1 {
  char modelName[10]; /* nine characters and a terminator */
  uint8_t firmwareMajorVersion;
  uint8_t firmwareMinorVersion;
  uint8_t secureIc;
  uint8_t secureIcVersion[4];
} Inkora_Information;

typedef struct tagInkora_Capability_v1 {
  uint16_t tabletMaxX;
  uint16_t tabletMaxY;
  uint16_t tabletMaxPressure;
  uint16_t screenWidth;
  uint16_t screenHeight;
  uint8_t maxReportRate;
  uint16_t resolution;
  uint8_t encodingFlag;
} Inkora_Capability;

typedef struct tagInkora_Status_v1 {
  uint8_t statusCode;
  uint8_t lastResultCode;
  uint16_t statusWord;
} Inkora_Status;

/* ---- library ---- */

INKORA_API void Inkora_free(void* pointer);
/* Code and message of the last failure on this thread. `reserved` must be
 * null; the message (possibly null) is released with Inkora_free. */
INKORA_API int Inkora_getException(int* exceptionCode, void* reserved, char** message);
INKORA_API int Inkora_componentFiles(size_t sizeofComponentFile, size_t* count, Inkora_ComponentFile** files);
INKORA_API int Inkora_diagnosticInformation(int level, void* reserved, char** text);

/* ---- discovery and interfaces ---- */

INKORA_API int Inkora_getUsbDevices(size_t sizeofUsbDevice, size_t* count, Inkora_UsbDevice** devices);
INKORA_API int Inkora_UsbInterface_create_1(size_t sizeofUsbDevice, const Inkora_UsbDevice* usbDevice,
                                            Inkora_bool exclusiveLock, Inkora_Interface* intf);
/* `baudRate`: a termios speed code or bits per second. */
INKORA_API int Inkora_SerialInterface_create_1(const char* portName, uint32_t baudRate, Inkora_bool useCrc,
                                               Inkora_Interface* intf);
INKORA_API int Inkora_Interface_disconnect(Inkora_Interface intf);
INKORA_API int Inkora_Interface_free(Inkora_Interface intf);
INKORA_API int Inkora_Interface_interfaceQueue(Inkora_Interface intf, Inkora_InterfaceQueue* queue);
/* Wakes every waiting queue of the interface; safe in a signal handler. */
INKORA_API int Inkora_Interface_queueNotifyAll(Inkora_Interface intf);

INKORA_API int Inkora_Protocol_getPenDataOptionMode(Inkora_Interface intf, uint8_t* penDataOptionMode);
INKORA_API int Inkora_Protocol_setClearScreen(Inkora_Interface intf);
INKORA_API int Inkora_Protocol_getStatus(Inkora_Interface intf, size_t sizeofStatus, Inkora_Status* status);

/* ---- report queues ---- */

/* Blocks until a report arrives (`*hasReport` true, buffer released with
 * Inkora_free) or until a wake-up (queueNotifyAll) finds `predicate(user)`
 * non-zero (`*hasReport` false). */
INKORA_API int Inkora_InterfaceQueue_wait_getReportPredicate(Inkora_InterfaceQueue queue, void* user,
                                                             int (*predicate)(void*), uint8_t** report, size_t* length,
                                                             Inkora_bool* hasReport);
INKORA_API int Inkora_InterfaceQueue_free(Inkora_InterfaceQueue queue);

/* Decodes the input reports of `report` and calls the table's members.
 * `*end` is where decoding stopped; when that is not `length`,
 * `*unrecognised` tells unknown data (true) from an incomplete report. */
INKORA_API int Inkora_ReportHandler_handleReport(size_t sizeofTable, const Inkora_ReportHandlerFunctionTable* table,
                                                 void* user, const uint8_t* report, size_t length, size_t* end,
                                                 Inkora_bool* unrecognised);

/* ---- tablets ---- */

INKORA_API int Inkora_Tablet_create_1(Inkora_Tablet* tablet);
/* A tablet with the SDK's own encryption handlers (both generations), so
 * that captures can start; decrypt with Inkora_Tablet_decrypt. */
INKORA_API int Inkora_Tablet_create_2(Inkora_bool builtinEncryption, Inkora_Tablet* tablet);
INKORA_API int Inkora_Tablet_attach(Inkora_Tablet tablet, Inkora_Interface intf);
INKORA_API int Inkora_Tablet_disconnect(Inkora_Tablet tablet);
INKORA_API int Inkora_Tablet_free(Inkora_Tablet tablet);
INKORA_API int Inkora_Tablet_interfaceQueue(Inkora_Tablet tablet, Inkora_InterfaceQueue* queue);
INKORA_API int Inkora_Tablet_queueNotifyAll(Inkora_Tablet tablet);
INKORA_API int Inkora_Tablet_getPenDataOptionMode(Inkora_Tablet tablet, uint8_t* penDataOptionMode);
INKORA_API int Inkora_Tablet_setClearScreen(Inkora_Tablet tablet);
INKORA_API int Inkora_Tablet_getInformation(Inkora_Tablet tablet, size_t sizeofInformation,
                                            Inkora_Information* information);
INKORA_API int Inkora_Tablet_getCapability(Inkora_Tablet tablet, size_t sizeofCapability,
                                           Inkora_Capability* capability);
INKORA_API int Inkora_Tablet_getStatus(Inkora_Tablet tablet, size_t sizeofStatus, Inkora_Status* status);
INKORA_API int Inkora_Tablet_setInkingMode(Inkora_Tablet tablet, uint8_t inkingMode);
/* A full-screen image already in the tablet's encoding `encodingMode`. */
INKORA_API int Inkora_Tablet_writeImage(Inkora_Tablet tablet, uint8_t encodingMode, const uint8_t* data, size_t length);
INKORA_API int Inkora_Tablet_startCapture(Inkora_Tablet tablet, uint32_t sessionId);
INKORA_API int Inkora_Tablet_endCapture(Inkora_Tablet tablet);
/* Decrypts 16 bytes in place with the capture's session key. */
INKORA_API int Inkora_Tablet_decrypt(Inkora_Tablet tablet, uint8_t* data);

#ifdef __cplusplus
}
#endif

#endif /* INKORA_SKRIB_H */
