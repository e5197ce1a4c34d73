/* Prints pen data from the first tablet through the interface and protocol
 * functions until Ctrl-C. */
#include "simpleDemo.h"

#include <stdio.h>

/* These adapters cast the void* handle back to Inkora_Interface, so that runCapture can drive the
   interface and protocol functions through DemoOperations. */
static int getMode(void* h, uint8_t* mode) { return Inkora_Protocol_getPenDataOptionMode((Inkora_Interface)h, mode); }
static int clearScreen(void* h) { return Inkora_Protocol_setClearScreen((Inkora_Interface)h); }
static int queue(void* h, Inkora_InterfaceQueue* q) { return Inkora_Interface_interfaceQueue((Inkora_Interface)h, q); }
static int notifyAll(void* h) { return Inkora_Interface_queueNotifyAll((Inkora_Interface)h); }
static int disconnectIt(void* h) { return Inkora_Interface_disconnect((Inkora_Interface)h); }

int main(void) {
  Inkora_UsbDevice device;
  Inkora_Interface intf = NULL;
  /* The reason for a failure has already been printed, so the program exits with 0. */
  if (connectFirstTablet(&device, &intf) != 0)
    return 0;
  printf("Connected!\n");
  /* The initialiser must follow the field order of DemoOperations, starting with the handle. */
  DemoOperations operations = {intf, getMode, clearScreen, queue, notifyAll, disconnectIt};
  runCapture(&operations);
  /* runCapture has already disconnected the interface, so only the handle is left to free. */
  Inkora_Interface_free(intf);
  return 0;
}
