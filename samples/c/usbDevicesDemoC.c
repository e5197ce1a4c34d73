/* Lists the attached tablets through the C interface. */
#include <inkoraSkrib.h>

#include <stdio.h>

int main(void) {
  size_t count = 0;
  Inkora_UsbDevice* devices = NULL;
  /* On success, count and devices are filled in, and the array is freed at the end even when it
     holds no entries. */
  int e = Inkora_getUsbDevices(sizeof(Inkora_UsbDevice), &count, &devices);
  if (e != Inkora_Return_Success) {
    printf("Inkora_getUsbDevices() failed, %d\n", e);
    return 0;
  }
  if (count == 0) {
    printf("no usb devices found\n");
  } else {
    for (size_t i = 0; i < count; ++i)
      printf("%04x:%04x:%04x %d %d\n", devices[i].usbDevice.idVendor, devices[i].usbDevice.idProduct,
             devices[i].usbDevice.bcdDevice, devices[i].busNumber, devices[i].deviceAddress);
  }
  Inkora_free(devices);
  return 0;
}
