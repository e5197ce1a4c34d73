/*
 * Runs the capture loop that both C demos share. They reach the SDK through a DemoOperations table
 * whose function pointers are bound either to an interface or to a tablet handle.
 * connectFirstTablet opens the first USB device; runCapture then clears the screen, opens the
 * report queue and passes each report to Inkora_ReportHandler_handleReport with printing
 * callbacks. The loop ends on Ctrl-C or on a failed wait. The signal handler and the wait share
 * quit and current: SIGINT sets quit and wakes the queue through queueNotifyAll, and then the
 * wait's predicate sees quit.
 */
#include "simpleDemo.h"

#include <signal.h>
#include <stdio.h>

/* It is a volatile sig_atomic_t because onInterrupt writes it from the signal handler while the
   wait predicate reads it. */
static volatile sig_atomic_t quit = 0;
/* Set before SIGINT is handled and cleared only after the default action is restored. The handler
   notifies through it only when it is not NULL. */
static const DemoOperations* current = NULL;

/* A code of 0 means success, so nothing is printed. A NULL message prints as an empty string. */
void displayError(int e) {
  if (e == 0)
    return;
  int code = 0;
  char* message = NULL;
  const int r = Inkora_getException(&code, NULL, &message);
  if (r != Inkora_Return_Success) {
    printf("error %d - getException() failed %d\n", e, r);
    return;
  }
  printf("error %d: %d %s\n", e, code, message ? message : "");
  Inkora_free(message);
}

int connectFirstTablet(Inkora_UsbDevice* device, Inkora_Interface* intf) {
  size_t count = 0;
  Inkora_UsbDevice* devices = NULL;
  int e = Inkora_getUsbDevices(sizeof(Inkora_UsbDevice), &count, &devices);
  if (e != Inkora_Return_Success) {
    printf("Inkora_getUsbDevices() ");
    displayError(e);
    return 1;
  }
  if (count == 0) {
    printf("no devices found!\n");
    Inkora_free(devices);
    return 1;
  }
  *device = devices[0];
  Inkora_free(devices);
  printf("Connecting %04x:%04x:%04x...\n", device->usbDevice.idVendor, device->usbDevice.idProduct,
         device->usbDevice.bcdDevice);
  e = Inkora_UsbInterface_create_1(sizeof(Inkora_UsbDevice), device, 1, intf);
  if (e != Inkora_Return_Success) {
    printf("Inkora_UsbInterface_create() ");
    displayError(e);
    return 1;
  }
  return 0;
}

/* Each pen callback returns 1 for a record whose size differs from the struct it reads, so a
   mismatched layout is never read. It returns 0 once the record has been printed. */
static int onPenData(void* user, size_t size, void* record) {
  (void)user;
  if (size != sizeof(Inkora_PenData))
    return 1;
  const Inkora_PenData* p = (const Inkora_PenData*)record;
  printf("%1u %1u %3u %5u %5u\n", p->rdy, p->sw, p->pressure, p->x, p->y);
  return 0;
}

static int onPenDataOption(void* user, size_t size, void* record) {
  (void)user;
  if (size != sizeof(Inkora_PenDataOption))
    return 1;
  const Inkora_PenDataOption* p = (const Inkora_PenDataOption*)record;
  printf("%1u %1u %3u %5u %5u [%5u]\n", p->rdy, p->sw, p->pressure, p->x, p->y, p->option);
  return 0;
}

static int onPenDataEncrypted(void* user, size_t size, void* record) {
  (void)user;
  if (size != sizeof(Inkora_PenDataEncrypted))
    return 1;
  const Inkora_PenDataEncrypted* p = (const Inkora_PenDataEncrypted*)record;
  printf("<%08x> %1u %1u %3u %5u %5u\n           %1u %1u %3u %5u %5u\n", p->sessionId, p->penData[0].rdy,
         p->penData[0].sw, p->penData[0].pressure, p->penData[0].x, p->penData[0].y, p->penData[1].rdy,
         p->penData[1].sw, p->penData[1].pressure, p->penData[1].x, p->penData[1].y);
  return 0;
}

static int onPenDataEncryptedOption(void* user, size_t size, void* record) {
  (void)user;
  if (size != sizeof(Inkora_PenDataEncryptedOption))
    return 1;
  const Inkora_PenDataEncryptedOption* p = (const Inkora_PenDataEncryptedOption*)record;
  printf("<%08x> %1u %1u %3u %5u %5u [%5u]\n           %1u %1u %3u %5u %5u [%5u]\n", p->sessionId,
         p->penData[0].rdy, p->penData[0].sw, p->penData[0].pressure, p->penData[0].x, p->penData[0].y, p->option[0],
         p->penData[1].rdy, p->penData[1].sw, p->penData[1].pressure, p->penData[1].x, p->penData[1].y, p->option[1]);
  return 0;
}

/* Serves as the wait's predicate. It returns non-zero once Ctrl-C has set quit, which lets the
   wait end without a report. */
static int stopRequested(void* user) {
  (void)user;
  return quit != 0;
}

/* Only sets the flag and wakes the waiter; all output and cleanup stay on the main path. */
static void onInterrupt(int signal) {
  (void)signal;
  quit = 1;
  if (current)
    current->queueNotifyAll(current->handle);
}

void runCapture(const DemoOperations* operations) {
  current = operations;
  quit = 0;
  signal(SIGINT, onInterrupt);

  /* Zero-initialised, so every callback that is not assigned below stays NULL. */
  Inkora_ReportHandlerFunctionTable table = {0};
  table.onPenData = onPenData;
  table.onPenDataOption = onPenDataOption;
  table.onPenDataEncrypted = onPenDataEncrypted;
  table.onPenDataEncryptedOption = onPenDataEncryptedOption;

  uint8_t mode = 0;
  /* Printing the mode is optional, and a failure here is ignored. */
  if (operations->getPenDataOptionMode(operations->handle, &mode) == Inkora_Return_Success)
    printf("penDataOptionMode = %u\n", mode);

  printf("setClearScreen()... ");
  int e = operations->setClearScreen(operations->handle);
  if (e != Inkora_Return_Success) {
    displayError(e);
    /* No queue exists yet, so the jump skips freeing it and disconnecting. */
    goto done;
  }
  printf("Ok!\n");
  fflush(stdout);

  Inkora_InterfaceQueue queue = NULL;
  e = operations->interfaceQueue(operations->handle, &queue);
  if (e != Inkora_Return_Success) {
    displayError(e);
    goto done;
  }

  for (;;) {
    /* A Ctrl-C during the set-up came before the queue existed: nothing
       wakes the wait for it, so the request is checked first. */
    if (stopRequested(NULL))
      break;
    uint8_t* report = NULL;
    size_t length = 0;
    Inkora_bool hasReport = 0;
    e = Inkora_InterfaceQueue_wait_getReportPredicate(queue, NULL, stopRequested, &report, &length, &hasReport);
    if (e != Inkora_Return_Success) {
      displayError(e);
      break;
    }
    /* A successful wait without a report means the predicate stopped it. e is still success, so
       the screen is cleared below. */
    if (!hasReport)
      break;
    size_t end = 0;
    Inkora_bool unrecognised = 0;
    /* end marks where handling stopped. If length is 10 and end is 7, bytes 7 to 9 are dumped,
       labelled as unknown or pending according to unrecognised. */
    if (Inkora_ReportHandler_handleReport(sizeof table, &table, NULL, report, length, &end, &unrecognised) ==
            Inkora_Return_Success &&
        end != length) {
      printf(unrecognised ? "unknown data in report:" : "pending data in report:");
      for (size_t i = end; i < length; ++i)
        printf(" %02x", report[i]);
      printf("\n");
    }
    fflush(stdout);
    Inkora_free(report);
  }

  /* The screen is cleared again only when the loop ended without an error. */
  if (e == Inkora_Return_Success) {
    printf("setClearScreen()... ");
    e = operations->setClearScreen(operations->handle);
    if (e != Inkora_Return_Success)
      displayError(e);
    else
      printf("Ok!\n");
  }
  /* The queue is freed and the device disconnected whether or not the loop failed. */
  e = Inkora_InterfaceQueue_free(queue);
  displayError(e);
  e = operations->disconnect(operations->handle);
  displayError(e);

done:
  /* The default action is restored before current is cleared, so the handler cannot run against an
     operations table that is about to go away. */
  signal(SIGINT, SIG_DFL);
  current = NULL;
  fflush(stdout);
}
