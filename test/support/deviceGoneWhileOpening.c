/* Preloaded into a program under test: every device goes away right after
   it is opened, while its kernel driver is being asked about. */
struct libusb_device_handle;

int libusb_kernel_driver_active(struct libusb_device_handle* handle, int interface_number) {
  (void)handle;
  (void)interface_number;
  return -4; /* LIBUSB_ERROR_NO_DEVICE */
}
