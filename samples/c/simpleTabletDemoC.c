/* Prints pen data from the first tablet through the tablet functions until
 * Ctrl-C. */
#include "simpleDemo.h"

#include <stdio.h>

/* The same adapters as the interface demo, except that they cast the handle to Inkora_Tablet. */
static int getMode(void* h, uint8_t* mode) { return Inkora_Tablet_getPenDataOptionMode((Inkora_Tablet)h, mode); }
static int clearScreen(void* h) { return Inkora_Tablet_setClearScreen((Inkora_Tablet)h); }
static int queue(void* h, Inkora_InterfaceQueue* q) { return Inkora_Tablet_interfaceQueue((Inkora_Tablet)h, q); }
static int notifyAll(void* h) { return Inkora_Tablet_queueNotifyAll((Inkora_Tablet)h); }
static int disconnectIt(void* h) { return Inkora_Tablet_disconnect((Inkora_Tablet)h); }

int main(void) {
  Inkora_UsbDevice device;
  Inkora_Interface intf = NULL;
  if (connectFirstTablet(&device, &intf) != 0)
    return 0;
  Inkora_Tablet tablet = NULL;
  /* The tablet is created empty and the connected interface is attached to it afterwards. */
  int e = Inkora_Tablet_create_1(&tablet);
  if (e != Inkora_Return_Success) {
    printf("Inkora_Tablet_create() ");
    displayError(e);
    Inkora_Interface_free(intf);
    return 0;
  }
  printf("Connected!\n");
  e = Inkora_Tablet_attach(tablet, intf);
  if (e != Inkora_Return_Success) {
    printf("Inkora_Tablet_attach() ");
    displayError(e);
    /* This function frees intf only on the failed-attach path. */
    Inkora_Interface_free(intf);
  } else {
    /* Binds the operations to the tablet handle, not the interface, so that every call in
       runCapture goes through the tablet functions. */
    DemoOperations operations = {tablet, getMode, clearScreen, queue, notifyAll, disconnectIt};
    runCapture(&operations);
  }
  /* The tablet is freed whether or not the attach succeeded. */
  Inkora_Tablet_free(tablet);
  return 0;
}
