/* Lists the tablets and reads the first one's model name, in C. */
#include <inkoraSkrib.h>

#include <stdio.h>

int main(void) {
  size_t count = 0;
  Inkora_UsbDevice* devices = NULL;
  /* A failed listing and an empty one both end with status 1, and the list is released on this
     path as well. */
  if (Inkora_getUsbDevices(sizeof(Inkora_UsbDevice), &count, &devices) != Inkora_Return_Success || count == 0) {
    printf("no tablet\n");
    Inkora_free(devices);
    return 1;
  }
  Inkora_Interface intf = NULL;
  Inkora_Tablet tablet = NULL;
  Inkora_Information information;
  /* The && chain stops at the first step that does not return Success, so ok is 1 only when the
     model name was read. */
  int ok = Inkora_UsbInterface_create_1(sizeof(Inkora_UsbDevice), &devices[0], 1, &intf) == Inkora_Return_Success &&
           Inkora_Tablet_create_1(&tablet) == Inkora_Return_Success &&
           Inkora_Tablet_attach(tablet, intf) == Inkora_Return_Success &&
           Inkora_Tablet_getInformation(tablet, sizeof information, &information) == Inkora_Return_Success;
  if (ok)
    printf("C: %04x:%04x %s\n", devices[0].usbDevice.idVendor, devices[0].usbDevice.idProduct, information.modelName);
  /* Cleanup runs whether or not ok is set; tablet stays NULL when its creation was never reached. */
  Inkora_Tablet_free(tablet);
  Inkora_free(devices);
  return ok ? 0 : 1;
}
