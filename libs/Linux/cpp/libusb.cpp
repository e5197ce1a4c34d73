/*
 * Wraps libusb in move-only owners and maps its error codes into std::error_code. A context owns
 * the library session and hands out a device_list. Indexing the list yields device objects that
 * each take their own reference, so they outlive the list. A device gives descriptors,
 * config_descriptor owners and an opened device_handle. Errors use libusb_category, which relates
 * libusb codes to portable std::errc conditions.
 */
#include <Inkora/Linux/libusb.hpp>

#include <string>

namespace Inkora::libusb {

const char* libusb_error_category_impl::name() const noexcept { return "libusb"; }

// The text is libusb's symbolic name for the code.
std::string libusb_error_category_impl::message(int ev) const { return libusb_error_name(ev); }

// Maps each code to the closest portable condition, so a timeout code compares equal to
// std::errc::timed_out. Codes without a case stay as conditions in this category.
std::error_condition libusb_error_category_impl::default_error_condition(int ev) const noexcept {
  switch (static_cast<libusb_errc>(ev)) {
  case libusb_errc::io: return std::errc::io_error;
  case libusb_errc::invalid_param: return std::errc::invalid_argument;
  case libusb_errc::access: return std::errc::permission_denied;
  case libusb_errc::no_device: return std::errc::no_such_device;
  case libusb_errc::not_found: return std::errc::no_such_device_or_address;
  case libusb_errc::busy: return std::errc::device_or_resource_busy;
  case libusb_errc::timeout: return std::errc::timed_out;
  case libusb_errc::overflow: return std::errc::value_too_large;
  case libusb_errc::pipe: return std::errc::broken_pipe;
  case libusb_errc::interrupted: return std::errc::interrupted;
  case libusb_errc::no_mem: return std::errc::not_enough_memory;
  case libusb_errc::not_supported: return std::errc::function_not_supported;
  default: return std::error_condition(ev, *this);
  }
}

// Matches more conditions than default_error_condition does. other and pipe also match io_error,
// no_device also matches no_such_file_or_directory, and access also matches
// operation_not_permitted. Every case then falls back to comparing with the default condition.
bool libusb_error_category_impl::equivalent(int ev, const std::error_condition& condition) const noexcept {
  auto is = [&](std::errc e) { return condition == std::make_error_condition(e); };
  switch (static_cast<libusb_errc>(ev)) {
  case libusb_errc::other:
  case libusb_errc::pipe:
    if (is(std::errc::io_error))
      return true;
    break;
  case libusb_errc::not_supported:
    if (is(std::errc::function_not_supported) || is(std::errc::not_supported))
      return true;
    break;
  case libusb_errc::not_found:
    if (is(std::errc::no_such_device) || is(std::errc::no_such_device_or_address))
      return true;
    break;
  case libusb_errc::no_device:
    if (is(std::errc::no_such_device) || is(std::errc::no_such_device_or_address) ||
        is(std::errc::no_such_file_or_directory))
      return true;
    break;
  case libusb_errc::access:
    if (is(std::errc::permission_denied) || is(std::errc::operation_not_permitted))
      return true;
    break;
  default:
    break;
  }
  return default_error_condition(ev) == condition;
}

// The function-local static makes one category object, created on first use. error_category
// compares by address, so every code must take its category from here.
const std::error_category& libusb_category() {
  static const libusb_error_category_impl category;
  return category;
}

std::error_code make_error_code(libusb_errc ec) { return {static_cast<int>(ec), libusb_category()}; }
std::error_condition make_error_condition(libusb_errc ec) { return {static_cast<int>(ec), libusb_category()}; }

void throw_libusb_error(int e) { throw std::system_error(std::error_code(e, libusb_category())); }
void throw_libusb_error(libusb_errc e) { throw_libusb_error(static_cast<int>(e)); }

// ---- context ----

context::context() {
  const int result = libusb_init(&m_context);
  if (result != 0) {
    m_context = nullptr;
    // Throws the raw libusb code as a libusb_error value, not a system_error, so callers must
    // catch that type.
    throw static_cast<libusb_error>(result);
  }
}

// The moved-from context is left holding null, so its destructor skips libusb_exit.
context::context(context&& other) noexcept : noncopyable(), m_context(other.m_context) { other.m_context = nullptr; }

context::~context() {
  if (m_context)
    libusb_exit(m_context);
}

void context::set_debug(int level) { libusb_set_option(m_context, LIBUSB_OPTION_LOG_LEVEL, level); }

device_list context::get_device_list() {
  libusb_device** list = nullptr;
  // The result is either a device count or, when negative, a libusb error code; it goes through
  // libusb_succeeded before it is used as a size.
  const ssize_t size = libusb_get_device_list(m_context, &list);
  libusb_succeeded(size);
  return device_list(list, size);
}

// ---- device_list ----

device_list::device_list(device_list&& other) noexcept : noncopyable(), m_list(other.m_list), m_size(other.m_size) {
  other.m_list = nullptr;
  other.m_size = 0;
}

device_list::~device_list() {
  // The argument 1 drops the list's reference to each device. Devices taken through operator[]
  // keep their own references and stay valid.
  if (m_list)
    libusb_free_device_list(m_list, 1);
}

// Nothing is checked here: index must lie in [0, size).
device device_list::operator[](ssize_t index) const { return device(m_list[index]); }

// ---- device ----

device::device(libusb_device* dev) noexcept : m_device(libusb_ref_device(dev)) {}

device::device(device&& other) noexcept : noncopyable(), m_device(other.m_device) { other.m_device = nullptr; }

device::~device() {
  if (m_device)
    libusb_unref_device(m_device);
}

uint8_t device::get_bus_number() const noexcept { return libusb_get_bus_number(m_device); }
uint8_t device::get_device_address() const noexcept { return libusb_get_device_address(m_device); }

int device::get_max_packet_size(unsigned char endpoint) {
  // A negative result is a libusb error code; a non-negative one is the packet size in bytes.
  const int size = libusb_get_max_packet_size(m_device, endpoint);
  libusb_succeeded(size);
  return size;
}

libusb_device_descriptor device::get_device_descriptor() {
  libusb_device_descriptor descriptor{};
  libusb_succeeded(libusb_get_device_descriptor(m_device, &descriptor));
  return descriptor;
}

config_descriptor device::get_config_descriptor(uint8_t config_index) {
  libusb_config_descriptor* config = nullptr;
  libusb_succeeded(libusb_get_config_descriptor(m_device, config_index, &config));
  // Ownership of the descriptor passes to config_descriptor, which frees it.
  return config_descriptor(config);
}

device_handle device::open() {
  libusb_device_handle* handle = nullptr;
  libusb_succeeded(libusb_open(m_device, &handle));
  return device_handle(handle);
}

// ---- config_descriptor ----

config_descriptor::config_descriptor(config_descriptor&& other) noexcept : noncopyable(), m_config(other.m_config) {
  other.m_config = nullptr;
}

config_descriptor::~config_descriptor() {
  if (m_config)
    libusb_free_config_descriptor(m_config);
}

// ---- device_handle ----

device_handle::device_handle(device_handle&& other) noexcept : noncopyable(), m_handle(other.m_handle) {
  other.m_handle = nullptr;
}

// The old handle is closed only after this object holds the new one. Self-assignment is skipped,
// so a handle is never closed while it is still held.
device_handle& device_handle::operator=(device_handle&& other) noexcept {
  if (this != &other) {
    libusb_device_handle* previous = m_handle;
    m_handle = other.m_handle;
    other.m_handle = nullptr;
    if (previous)
      libusb_close(previous);
  }
  return *this;
}

device_handle::~device_handle() {
  if (m_handle)
    libusb_close(m_handle);
}

bool device_handle::kernel_driver_active(int intf) {
  const int result = libusb_kernel_driver_active(m_handle, intf);
  if (result == 0)
    return true;
  if (result == 1)
    return false;
  throw static_cast<libusb_error>(result);
}

void device_handle::detach_kernel_driver(int intf) { libusb_succeeded(libusb_detach_kernel_driver(m_handle, intf)); }
void device_handle::set_configuration(int configuration) {
  libusb_succeeded(libusb_set_configuration(m_handle, configuration));
}

int device_handle::get_configuration() {
  int configuration = 0;
  libusb_succeeded(libusb_get_configuration(m_handle, &configuration));
  return configuration;
}

void device_handle::claim_interface(int intf) { libusb_succeeded(libusb_claim_interface(m_handle, intf)); }
void device_handle::release_interface(int intf) { libusb_succeeded(libusb_release_interface(m_handle, intf)); }

int device_handle::control_transfer(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                                    unsigned char* data, uint16_t length, unsigned int timeout) {
  // A non-negative result is the number of bytes transferred, and it is returned to the caller.
  const int result = libusb_control_transfer(m_handle, request_type, request, value, index, data, length, timeout);
  libusb_succeeded(result);
  return result;
}

// Returns the libusb code unchanged instead of throwing, so the caller can treat results such as a
// timeout itself and read the byte count from actual_length.
int device_handle::interrupt_transfer(unsigned char endpoint, unsigned char* data, int length, int* actual_length,
                                      unsigned int timeout, std::nothrow_t) noexcept {
  return libusb_interrupt_transfer(m_handle, endpoint, data, length, actual_length, timeout);
}

int device_handle::bulk_transfer(unsigned char endpoint, unsigned char* data, int length, int* transferred,
                                 unsigned int timeout, std::nothrow_t) noexcept {
  return libusb_bulk_transfer(m_handle, endpoint, data, length, transferred, timeout);
}

} // namespace Inkora::libusb
