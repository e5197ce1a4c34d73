// The C interface's functions: thin mappings onto the C++ SDK.
#include "CApi.hpp"

#include <Inkora/Skrib/DiffieHellmanEncryptionHandler.hpp>
#include <Inkora/Skrib/Linux/SerialInterface.hpp>
#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/RsaEncryptionHandler.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <cstdlib>

using namespace Inkora;
using namespace Inkora::CApi;
using Skrib::Protocol;

namespace {

constexpr int NullPointer = Inkora_Return_InvalidParameterNullPointer;

// Each helper records its code both as the result and as the exception code read by
// Inkora_getException, then returns it.
int invalidHandle() { return fail(Inkora_Return_InvalidHandle, Inkora_Return_InvalidHandle, "invalid handle"); }
int nullPointer() { return fail(NullPointer, NullPointer, "null pointer"); }
int wrongSize() { return fail(Inkora_Return_ErrorSizeof, Inkora_Return_ErrorSizeof, "record size not known"); }

// Each looks a C handle up as its C++ record, checked against the magic value of its kind; a null
// result means the handle is not valid for that kind.
InterfaceHandle* interfaceOf(Inkora_Interface intf) { return lookup<InterfaceHandle>(intf, MagicInterface); }
QueueHandle* queueOf(Inkora_InterfaceQueue queue) { return lookup<QueueHandle>(queue, MagicQueue); }
TabletHandle* tabletOf(Inkora_Tablet tablet) { return lookup<TabletHandle>(tablet, MagicTablet); }

// The handle owns the interface; the notifier keeps only the raw pointer and, when poked, sets the
// predicate of every queue and wakes all of them, which ends the wait in
// Inkora_InterfaceQueue_wait_getReportPredicate.
Inkora_Interface newInterface(std::unique_ptr<Skrib::Interface> intf) {
  auto handle = std::make_unique<InterfaceHandle>();
  handle->intf = std::move(intf);
  Skrib::Interface* raw = handle->intf.get();
  handle->notifier = std::make_unique<Notifier>([raw] {
    raw->queueSetPredicateAll(true);
    raw->queueNotifyAll();
  });
  // The handle is registered before ownership passes to the caller, so lookups and pokes accept it
  // as soon as it is returned.
  registerHandle(handle.get());
  return reinterpret_cast<Inkora_Interface>(handle.release());
}

// Null handlers give a tablet without built-in encryption; the notifier works as for interfaces,
// on the tablet's queues.
Inkora_Tablet newTablet(std::shared_ptr<Skrib::EncryptionHandler> h1, std::shared_ptr<Skrib::EncryptionHandler2> h2) {
  auto handle = std::make_unique<TabletHandle>(std::move(h1), std::move(h2));
  Skrib::Tablet* raw = &handle->tablet;
  handle->notifier = std::make_unique<Notifier>([raw] {
    raw->queueSetPredicateAll(true);
    raw->queueNotifyAll();
  });
  registerHandle(handle.get());
  return reinterpret_cast<Inkora_Tablet>(handle.release());
}

Inkora_InterfaceQueue newQueue(Skrib::InterfaceQueue&& queue) {
  auto handle = std::make_unique<QueueHandle>();
  handle->queue = std::move(queue);
  registerHandle(handle.get());
  return reinterpret_cast<Inkora_InterfaceQueue>(handle.release());
}

// The record is zero-initialised and filled locally; *out is written only after fill returns, so
// an exception from fill leaves the caller's record untouched.
template <class Record, class Fill>
int fillRecord(size_t sizeofRecord, Record* out, Fill&& fill) {
  if (!out)
    return nullPointer();
  if (sizeofRecord != sizeof(Record))
    return wrongSize();
  Record record{};
  fill(record);
  *out = record;
  return Inkora_Return_Success;
}

void toC(const Protocol::Status& s, Inkora_Status& r) {
  r.statusCode = s.statusCode;
  r.lastResultCode = s.lastResultCode;
  r.statusWord = s.statusWord;
}

// Signal-safe: a lock-free look-up in the registry and a semaphore post; a
// freed handle (or one of another kind) is refused without being read.
template <class Handle> int pokeNotifier(const void* handle, int magic) {
  bool poked = false;
  // use() keeps the handle from being removed, and so deleted, while the notifier is poked.
  handles().use(handle, [&] {
    auto* h = reinterpret_cast<const Handle*>(handle);
    if (h->magic == magic) {
      h->notifier->poke();
      poked = true;
    }
  });
  return poked ? Inkora_Return_Success : Inkora_Return_InvalidHandle;
}

} // namespace

extern "C" {

// ---- discovery and interfaces ----

int Inkora_getUsbDevices(size_t sizeofUsbDevice, size_t* count, Inkora_UsbDevice** devices) {
  return guarded([&] {
    if (!count || !devices)
      return nullPointer();
    if (sizeofUsbDevice != sizeof(Inkora_UsbDevice))
      return wrongSize();
    const auto found = Skrib::getUsbDevices();
    // At least one element is allocated so an empty list still yields a non-null pointer for
    // Inkora_free, with *count set to 0.
    auto* array = static_cast<Inkora_UsbDevice*>(std::calloc(found.empty() ? 1 : found.size(), sizeof(Inkora_UsbDevice)));
    if (!array)
      throw std::bad_alloc();
    for (size_t i = 0; i < found.size(); ++i) {
      array[i].usbDevice.idVendor = found[i].idVendor;
      array[i].usbDevice.idProduct = found[i].idProduct;
      array[i].usbDevice.bcdDevice = found[i].bcdDevice;
      array[i].busNumber = found[i].busNumber;
      array[i].deviceAddress = found[i].deviceAddress;
    }
    *count = found.size();
    *devices = array;
    return int(Inkora_Return_Success);
  });
}

int Inkora_UsbInterface_create_1(size_t sizeofUsbDevice, const Inkora_UsbDevice* usbDevice,
                                 Inkora_bool exclusiveLock, Inkora_Interface* intf) {
  return guarded([&] {
    if (!usbDevice || !intf)
      return nullPointer();
    if (sizeofUsbDevice != sizeof(Inkora_UsbDevice))
      return wrongSize();
    auto usb = std::make_unique<Skrib::UsbInterface>();
    const Skrib::UsbDevice device(usbDevice->usbDevice.idVendor, usbDevice->usbDevice.idProduct,
                                  usbDevice->usbDevice.bcdDevice, usbDevice->busNumber, usbDevice->deviceAddress);
    // A failed connect becomes an exception so that guarded reports it; the interface is then
    // destroyed and *intf is not written.
    if (const std::error_code error = usb->connect(device, exclusiveLock != 0))
      throw std::system_error(error, "UsbInterface::connect");
    *intf = newInterface(std::move(usb));
    return int(Inkora_Return_Success);
  });
}

int Inkora_SerialInterface_create_1(const char* portName, uint32_t baudRate, Inkora_bool useCrc,
                                    Inkora_Interface* intf) {
  return guarded([&] {
    if (!portName || !intf)
      return nullPointer();
    auto serial = std::make_unique<Skrib::SerialInterface>();
    if (const std::error_code error = serial->connect(portName, baudRate, useCrc != 0))
      throw std::system_error(error, "SerialInterface::connect");
    *intf = newInterface(std::move(serial));
    return int(Inkora_Return_Success);
  });
}

int Inkora_Interface_disconnect(Inkora_Interface intf) {
  return guarded([&] {
    auto* h = interfaceOf(intf);
    if (!h)
      return invalidHandle();
    // The handle stays registered after a disconnect and must still be freed.
    h->intf->disconnect();
    return int(Inkora_Return_Success);
  });
}

int Inkora_Interface_free(Inkora_Interface intf) {
  return guarded([&] {
    auto* h = interfaceOf(intf);
    // unregisterHandle fails for a handle already removed, so a second free is refused; it also
    // waits for pokes in progress before the deletion below.
    if (!h || !unregisterHandle(h))
      return invalidHandle();
    h->magic = 0;
    delete h;
    return int(Inkora_Return_Success);
  });
}

int Inkora_Interface_interfaceQueue(Inkora_Interface intf, Inkora_InterfaceQueue* queue) {
  return guarded([&] {
    if (!queue)
      return nullPointer();
    auto* h = interfaceOf(intf);
    if (!h)
      return invalidHandle();
    *queue = newQueue(h->intf->interfaceQueue());
    return int(Inkora_Return_Success);
  });
}

int Inkora_Interface_queueNotifyAll(Inkora_Interface intf) {
  return pokeNotifier<InterfaceHandle>(intf, MagicInterface);
}

int Inkora_Protocol_getPenDataOptionMode(Inkora_Interface intf, uint8_t* penDataOptionMode) {
  return guarded([&] {
    if (!penDataOptionMode)
      return nullPointer();
    auto* h = interfaceOf(intf);
    if (!h)
      return invalidHandle();
    *penDataOptionMode = Protocol(*h->intf).getPenDataOptionMode();
    return int(Inkora_Return_Success);
  });
}

int Inkora_Protocol_setClearScreen(Inkora_Interface intf) {
  return guarded([&] {
    auto* h = interfaceOf(intf);
    if (!h)
      return invalidHandle();
    Protocol(*h->intf).setClearScreen();
    return int(Inkora_Return_Success);
  });
}

int Inkora_Protocol_getStatus(Inkora_Interface intf, size_t sizeofStatus, Inkora_Status* status) {
  return guarded([&] {
    auto* h = interfaceOf(intf);
    if (!h)
      return invalidHandle();
    // fillRecord's result is returned as is, so size and null errors come from it.
    return fillRecord(sizeofStatus, status, [&](Inkora_Status& r) { toC(Protocol(*h->intf).getStatus(), r); });
  });
}

// ---- report queues ----

int Inkora_InterfaceQueue_wait_getReportPredicate(Inkora_InterfaceQueue queue, void* user, int (*predicate)(void*),
                                                  uint8_t** report, size_t* length, Inkora_bool* hasReport) {
  return guarded([&] {
    if (!predicate || !report || !length || !hasReport)
      return nullPointer();
    auto* h = queueOf(queue);
    if (!h)
      return invalidHandle();
    Skrib::Report received;
    for (;;) {
      // True means a report arrived; false means the wait was ended through the predicate, as
      // after a notifier poke.
      if (h->queue.wait_getReport_predicate(received))
        break;
      // Resetting the predicate before asking the caller lets the next poke end the wait again if
      // the caller's predicate says to go on.
      h->queue.set_predicate(false); // woken: ask whether to stop
      // A non-zero answer returns with no report; zero goes back to waiting.
      if (predicate(user)) {
        *report = nullptr;
        *length = 0;
        *hasReport = 0;
        return int(Inkora_Return_Success);
      }
    }
    // At least one byte is allocated so an empty report still gives a non-null buffer with *length
    // 0.
    auto* buffer = static_cast<uint8_t*>(std::malloc(received.empty() ? 1 : received.size()));
    if (!buffer)
      throw std::bad_alloc();
    std::memcpy(buffer, received.data(), received.size());
    *report = buffer;
    *length = received.size();
    *hasReport = 1;
    return int(Inkora_Return_Success);
  });
}

int Inkora_InterfaceQueue_free(Inkora_InterfaceQueue queue) {
  return guarded([&] {
    auto* h = queueOf(queue);
    if (!h || !unregisterHandle(h))
      return invalidHandle();
    h->magic = 0;
    delete h;
    return int(Inkora_Return_Success);
  });
}

// ---- tablets ----

int Inkora_Tablet_create_1(Inkora_Tablet* tablet) {
  return guarded([&] {
    if (!tablet)
      return nullPointer();
    *tablet = newTablet(nullptr, nullptr);
    return int(Inkora_Return_Success);
  });
}

int Inkora_Tablet_create_2(Inkora_bool builtinEncryption, Inkora_Tablet* tablet) {
  return guarded([&] {
    if (!tablet)
      return nullPointer();
    // Built-in encryption pairs a Diffie-Hellman handler with an RSA handler for AES-128 keys,
    // OAEP padding and 1024-bit RSA keys.
    if (builtinEncryption)
      *tablet = newTablet(std::make_shared<Skrib::DiffieHellmanEncryptionHandler>(),
                          std::make_shared<Skrib::RsaEncryptionHandler>(Protocol::SymmetricKeyType_AES128,
                                                                        Protocol::AsymmetricPaddingType_OAEP,
                                                                        Protocol::AsymmetricKeyType_RSA1024));
    else
      *tablet = newTablet(nullptr, nullptr);
    return int(Inkora_Return_Success);
  });
}

// On success the interface handle is consumed and deleted, so the caller must not free it; on
// failure it survives only when the interface could be taken back from the tablet, and the error
// is rethrown.
int Inkora_Tablet_attach(Inkora_Tablet tablet, Inkora_Interface intf) {
  return guarded([&] {
    auto* t = tabletOf(tablet);
    auto* i = interfaceOf(intf);
    if (!t || !i)
      return invalidHandle();
    try {
      t->tablet.attach(std::move(i->intf)); // the tablet owns the interface now
    } catch (...) {
      // The tablet's first reads failed: the interface goes back to its
      // handle, which stays valid (its notifier still points at it).
      try {
        i->intf = t->tablet.detach();
      } catch (...) {
      }
      // If detach threw or gave nothing back, the handle has no interface left and is removed and
      // deleted here.
      if (!i->intf) {
        unregisterHandle(i);
        i->magic = 0;
        delete i;
      }
      throw;
    }
    // Unregistering before deletion waits for any poke still using this handle.
    unregisterHandle(i);
    i->magic = 0;
    delete i;
    return int(Inkora_Return_Success);
  });
}

// The macro expects a parameter named tablet in scope; call may also assign to outputs through t.
#define INKORA_TABLET_CALL(call)                                                                                    \
  return guarded([&] {                                                                                              \
    auto* t = tabletOf(tablet);                                                                                     \
    if (!t)                                                                                                         \
      return invalidHandle();                                                                                       \
    call;                                                                                                           \
    return int(Inkora_Return_Success);                                                                              \
  })

int Inkora_Tablet_disconnect(Inkora_Tablet tablet) { INKORA_TABLET_CALL(t->tablet.disconnect()); }
int Inkora_Tablet_setClearScreen(Inkora_Tablet tablet) { INKORA_TABLET_CALL(t->tablet.setClearScreen()); }
int Inkora_Tablet_startCapture(Inkora_Tablet tablet, uint32_t sessionId) {
  INKORA_TABLET_CALL(t->tablet.startCapture(sessionId));
}
int Inkora_Tablet_endCapture(Inkora_Tablet tablet) { INKORA_TABLET_CALL(t->tablet.endCapture()); }
int Inkora_Tablet_setInkingMode(Inkora_Tablet tablet, uint8_t inkingMode) {
  INKORA_TABLET_CALL(t->tablet.setInkingMode(static_cast<Protocol::InkingMode>(inkingMode)));
}

int Inkora_Tablet_free(Inkora_Tablet tablet) {
  return guarded([&] {
    auto* t = tabletOf(tablet);
    if (!t || !unregisterHandle(t))
      return invalidHandle();
    t->magic = 0;
    delete t;
    return int(Inkora_Return_Success);
  });
}

int Inkora_Tablet_interfaceQueue(Inkora_Tablet tablet, Inkora_InterfaceQueue* queue) {
  // The output pointer is checked before the handle.
  if (!queue)
    return nullPointer();
  INKORA_TABLET_CALL(*queue = newQueue(t->tablet.interfaceQueue()));
}

int Inkora_Tablet_queueNotifyAll(Inkora_Tablet tablet) { return pokeNotifier<TabletHandle>(tablet, MagicTablet); }

int Inkora_Tablet_getPenDataOptionMode(Inkora_Tablet tablet, uint8_t* penDataOptionMode) {
  if (!penDataOptionMode)
    return nullPointer();
  INKORA_TABLET_CALL(*penDataOptionMode = t->tablet.getPenDataOptionMode());
}

int Inkora_Tablet_getInformation(Inkora_Tablet tablet, size_t sizeofInformation, Inkora_Information* information) {
  return guarded([&] {
    auto* t = tabletOf(tablet);
    if (!t)
      return invalidHandle();
    return fillRecord(sizeofInformation, information, [&](Inkora_Information& r) {
      const auto info = t->tablet.getInformation();
      // The whole fixed-size name array is copied, including its terminating null.
      std::memcpy(r.modelName, info.modelNameNullTerminated, sizeof r.modelName);
      r.firmwareMajorVersion = info.firmwareMajorVersion;
      r.firmwareMinorVersion = info.firmwareMinorVersion;
      r.secureIc = info.secureIc;
      // Four bytes of the secure IC version are copied.
      std::memcpy(r.secureIcVersion, info.secureIcVersion.data(), 4);
    });
  });
}

int Inkora_Tablet_getCapability(Inkora_Tablet tablet, size_t sizeofCapability, Inkora_Capability* capability) {
  return guarded([&] {
    auto* t = tabletOf(tablet);
    if (!t)
      return invalidHandle();
    return fillRecord(sizeofCapability, capability, [&](Inkora_Capability& r) {
      const auto c = t->tablet.getCapability();
      r.tabletMaxX = c.tabletMaxX;
      r.tabletMaxY = c.tabletMaxY;
      r.tabletMaxPressure = c.tabletMaxPressure;
      r.screenWidth = c.screenWidth;
      r.screenHeight = c.screenHeight;
      r.maxReportRate = c.maxReportRate;
      r.resolution = c.resolution;
      r.encodingFlag = c.encodingFlag;
    });
  });
}

int Inkora_Tablet_getStatus(Inkora_Tablet tablet, size_t sizeofStatus, Inkora_Status* status) {
  return guarded([&] {
    auto* t = tabletOf(tablet);
    if (!t)
      return invalidHandle();
    return fillRecord(sizeofStatus, status, [&](Inkora_Status& r) { toC(t->tablet.getStatus(), r); });
  });
}

int Inkora_Tablet_writeImage(Inkora_Tablet tablet, uint8_t encodingMode, const uint8_t* data, size_t length) {
  // A null data pointer is allowed only with a length of 0.
  if (!data && length != 0)
    return nullPointer();
  INKORA_TABLET_CALL(t->tablet.writeImage(static_cast<Protocol::EncodingMode>(encodingMode), data, length));
}

int Inkora_Tablet_decrypt(Inkora_Tablet tablet, uint8_t* data) {
  if (!data)
    return nullPointer();
  INKORA_TABLET_CALL(t->tablet.decrypt(data));
}

#undef INKORA_TABLET_CALL

} // extern "C"
