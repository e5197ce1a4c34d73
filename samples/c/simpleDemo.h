/* The capture run shared by simpleDemoC (interface and protocol functions)
 * and simpleTabletDemoC (tablet functions). */
#ifndef SIMPLE_DEMO_H
#define SIMPLE_DEMO_H

#include <inkoraSkrib.h>

typedef struct {
  void* handle;
  int (*getPenDataOptionMode)(void* handle, uint8_t* mode);
  int (*setClearScreen)(void* handle);
  int (*interfaceQueue)(void* handle, Inkora_InterfaceQueue* queue);
  int (*queueNotifyAll)(void* handle);
  int (*disconnect)(void* handle);
} DemoOperations;

/* Prints the details of a failed call; nothing for 0. */
void displayError(int e);

/* Finds the first tablet and connects it; returns 0 and fills the record and
 * the interface on success, prints what went wrong and returns non-zero
 * otherwise. */
int connectFirstTablet(Inkora_UsbDevice* device, Inkora_Interface* intf);

/* Captures until Ctrl-C (which wakes the wait through queueNotifyAll). */
void runCapture(const DemoOperations* operations);

#endif
