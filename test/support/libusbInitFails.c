/* Preloaded into a program under test: libusb cannot be initialised, as
   where the USB file system or the device event monitor is unavailable. */
struct libusb_context;

int libusb_init(struct libusb_context** context) {
  (void)context;
  return -99; /* LIBUSB_ERROR_OTHER */
}
