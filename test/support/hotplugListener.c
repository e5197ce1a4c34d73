/* Run by inkoraSkrib_VirtualTablet (as its command, under the emulation):
   watches the bus with libusb's hot-plug call-back, asks its parent to
   unplug the tablet (SIGUSR2) and checks that the removal arrives.
   Exit status: 0 when it does, 1 without the call-back, 2 when the device is
   still listed afterwards, 3 when there was no tablet, 4 without hot-plug. */
#include <libusb-1.0/libusb.h>

#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static int left;

static int LIBUSB_CALL onLeft(libusb_context* context, libusb_device* device, libusb_hotplug_event event,
                              void* user) {
  (void)context, (void)device, (void)event, (void)user;
  ++left;
  return 0;
}

static int tablets(libusb_context* context) {
  libusb_device** list = NULL;
  const ssize_t n = libusb_get_device_list(context, &list);
  int found = 0;
  for (ssize_t i = 0; i < n; ++i) {
    struct libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == 0x00C1)
      ++found;
  }
  libusb_free_device_list(list, 1);
  return found;
}

int main(void) {
  libusb_context* context = NULL;
  if (libusb_init(&context) != 0 || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
    return 4;
  if (tablets(context) == 0)
    return 3;
  libusb_hotplug_callback_handle callback;
  if (libusb_hotplug_register_callback(context, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0, 0x00C1, LIBUSB_HOTPLUG_MATCH_ANY,
                                       LIBUSB_HOTPLUG_MATCH_ANY, onLeft, NULL, &callback) != 0)
    return 4;
  kill(getppid(), SIGUSR2);
  const time_t deadline = time(NULL) + 5;
  while (!left && time(NULL) < deadline) {
    struct timeval tv = {0, 50000};
    libusb_handle_events_timeout_completed(context, &tv, NULL);
  }
  const int status = !left ? 1 : tablets(context) != 0 ? 2 : 0;
  if (status)
    fprintf(stderr, "hotplugListener: %s\n", status == 1 ? "no device-left event" : "the tablet is still listed");
  libusb_hotplug_deregister_callback(context, callback);
  libusb_exit(context);
  return status;
}
