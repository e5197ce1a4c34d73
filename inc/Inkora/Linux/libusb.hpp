#pragma once

#include <Inkora/Export.h>

#include <Inkora/noncopyable.hpp>

#include <libusb-1.0/libusb.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <system_error>
#include <sys/types.h>

/// Owners of libusb's objects whose failures become std::system_error in
/// libusb_category().
namespace Inkora::libusb {

enum class libusb_errc : int {
  io = -1,
  invalid_param = -2,
  access = -3,
  no_device = -4,
  not_found = -5,
  busy = -6,
  timeout = -7,
  overflow = -8,
  pipe = -9,
  interrupted = -10,
  no_mem = -11,
  not_supported = -12,
  other = -99
};

class INKORA_API libusb_error_category_impl : public std::error_category {
public:
  const char* name() const noexcept override;
  std::string message(int ev) const override;
  std::error_condition default_error_condition(int ev) const noexcept override;
  bool equivalent(int ev, const std::error_condition& condition) const noexcept override;
};

INKORA_API const std::error_category& libusb_category();

INKORA_API std::error_code make_error_code(libusb_errc ec);
INKORA_API std::error_condition make_error_condition(libusb_errc ec);

[[noreturn]] INKORA_API void throw_libusb_error(int e);
[[noreturn]] INKORA_API void throw_libusb_error(libusb_errc e);

template <class T>
void libusb_succeeded(T ret) {
  if (ret < 0)
    throw_libusb_error(static_cast<int>(ret));
}

class device;
class device_list;
class device_handle;
class config_descriptor;

class INKORA_API context : Inkora::noncopyable {
public:
  /// Throws the bare libusb_error value when libusb cannot be initialised.
  context();
  context(context&& other) noexcept;
  ~context();
  void set_debug(int level);
  device_list get_device_list();
  libusb_context* get() const noexcept { return m_context; }

private:
  libusb_context* m_context = nullptr;
};

class INKORA_API config_descriptor : Inkora::noncopyable {
public:
  explicit config_descriptor(libusb_config_descriptor* config) noexcept : m_config(config) {}
  config_descriptor(config_descriptor&& other) noexcept;
  ~config_descriptor();
  const libusb_config_descriptor* operator->() const noexcept { return m_config; }

private:
  libusb_config_descriptor* m_config;
};

class INKORA_API device_handle : Inkora::noncopyable {
public:
  device_handle() noexcept = default;
  explicit device_handle(libusb_device_handle* handle) noexcept : m_handle(handle) {}
  device_handle(device_handle&& other) noexcept;
  device_handle& operator=(device_handle&& other) noexcept;
  ~device_handle();

  explicit operator bool() const noexcept { return m_handle != nullptr; }
  libusb_device_handle* get() const noexcept { return m_handle; }

  /// True when no kernel driver is bound to the interface (the inverse of
  /// libusb's own sense); other answers are thrown as the bare libusb_error.
  bool kernel_driver_active(int intf);
  void detach_kernel_driver(int intf);
  void set_configuration(int configuration);
  int get_configuration();
  void claim_interface(int intf);
  void release_interface(int intf);
  int control_transfer(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                       uint16_t length, unsigned int timeout);
  int interrupt_transfer(unsigned char endpoint, unsigned char* data, int length, int* actual_length,
                         unsigned int timeout, std::nothrow_t) noexcept;
  int bulk_transfer(unsigned char endpoint, unsigned char* data, int length, int* transferred, unsigned int timeout,
                    std::nothrow_t) noexcept;

private:
  libusb_device_handle* m_handle = nullptr;
};

class INKORA_API device : Inkora::noncopyable {
public:
  /// Takes a reference of its own.
  explicit device(libusb_device* dev) noexcept;
  device(device&& other) noexcept;
  ~device();
  uint8_t get_bus_number() const noexcept;
  uint8_t get_device_address() const noexcept;
  int get_max_packet_size(unsigned char endpoint);
  libusb_device_descriptor get_device_descriptor();
  config_descriptor get_config_descriptor(uint8_t config_index);
  device_handle open();

private:
  libusb_device* m_device;
};

class INKORA_API device_list : Inkora::noncopyable {
public:
  device_list(libusb_device** list, ssize_t size) noexcept : m_list(list), m_size(size) {}
  device_list(device_list&& other) noexcept;
  ~device_list();
  ssize_t size() const noexcept { return m_size; }
  device operator[](ssize_t index) const;

private:
  libusb_device** m_list;
  ssize_t m_size;
};

} // namespace Inkora::libusb

namespace std {
template <>
struct is_error_code_enum<Inkora::libusb::libusb_errc> : true_type {};
} // namespace std

/// Functions the USB transports call on top of the owners.
namespace Inkora::libusbHelper {

using namespace Inkora::libusb;

constexpr uint8_t HID_GET_REPORT_BM_TYPE = 0xA1;
constexpr uint8_t HID_SET_REPORT_BM_TYPE = 0x21;
constexpr uint8_t HID_GET_REPORT = 1;
constexpr uint8_t HID_SET_REPORT = 9;
constexpr uint16_t HID_REPORT_TYPE_FEATURE = 0x0300;

/// The device at this bus and address; throws no_device (-4) when another
/// device sits there now and not_found (-5) when nothing does.
INKORA_API device get_device(context& context, uint16_t vendorId, uint16_t productId, uint16_t versionId,
                             uint8_t busNumber, uint8_t deviceAddress);

/// Opens the device, detaches a kernel driver from interface 0, selects
/// configuration 1, claims interface 0 (and 1 on a two-interface device).
/// Every failure is thrown as a std::system_error of libusb_category().
INKORA_API device_handle open(device& dev);

/// Releases interface 0 and closes the handle.
INKORA_API void close(device_handle handle);

INKORA_API int hid_get_report_counts(device_handle& handle, uint8_t* data, size_t length);
INKORA_API void hid_get_report(device_handle& handle, uint8_t* data, size_t length);
INKORA_API void hid_set_report(device_handle& handle, const uint8_t* data, size_t length);

/// Transfers whose time-out is not an error: the bytes moved are returned.
INKORA_API int interrupt_in_sync(device_handle& handle, unsigned char endpoint, uint8_t* data, size_t length,
                                 unsigned int timeout);
INKORA_API int bulk_in_sync(device_handle& handle, unsigned char endpoint, uint8_t* data, size_t length,
                            unsigned int timeout);
INKORA_API int bulk_out_sync(device_handle& handle, unsigned char endpoint, const uint8_t* data, size_t length,
                             unsigned int timeout);

} // namespace Inkora::libusbHelper
