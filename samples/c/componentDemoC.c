/* Prints the SDK's component files and diagnostic information. */
#include <inkoraSkrib.h>

#include <stdio.h>

/* Looks up the name by position in the table, so 0 gives "Success" and 3 gives "InvalidParameter".
   Negative values and anything from 19 up give an empty string instead of reading past the table. */
static const char* returnName(int e) {
  static const char* const names[] = {"Success",
                                      "Unspecified",
                                      "InvalidHandle",
                                      "InvalidParameter",
                                      "InvalidParameterNullPointer",
                                      "Unsupported",
                                      "Error",
                                      "ErrorSizeof",
                                      "Exception_Unknown",
                                      "Exception_std",
                                      "Exception_system_error",
                                      "Exception_not_connected",
                                      "Exception_device_removed",
                                      "Exception_write_not_supported",
                                      "Exception_io",
                                      "Exception_timeout",
                                      "Exception_set",
                                      "Exception_ReportHandler",
                                      "Exception_EncryptionHandler"};
  return e >= 0 && e < (int)(sizeof names / sizeof names[0]) ? names[e] : "";
}

/* Prints the failed call and its code first. It then prints the exception code and message, but
   only when Inkora_getException itself succeeds. The message is printed only when it is not NULL
   and is always released with Inkora_free. */
static void reportFailure(const char* function, int e) {
  printf("%s failed, %d %s\n", function, e, returnName(e));
  int code = 0;
  char* message = NULL;
  if (Inkora_getException(&code, NULL, &message) == Inkora_Return_Success) {
    printf("exceptionCode=%d", code);
    if (message)
      printf(" message=%s", message);
    printf("\n");
    Inkora_free(message);
  }
}

int main(void) {
  size_t count = 0;
  Inkora_ComponentFile* files = NULL;
  /* On success, count and files are filled in. The array belongs to the caller, who frees it with
     Inkora_free once it has been printed. */
  int e = Inkora_componentFiles(sizeof(Inkora_ComponentFile), &count, &files);
  if (e == Inkora_Return_Success) {
    printf("Component Files:\n");
    for (size_t i = 0; i < count; ++i)
      printf("  \"%s\" %s\n", files[i].name, files[i].version);
    Inkora_free(files);
  } else {
    reportFailure("Inkora_componentFiles()", e);
  }

  const int level = 0;
  char* text = NULL;
  /* Asks for level 0 with a NULL second argument. On success the returned text is printed and then
     freed. */
  e = Inkora_diagnosticInformation(level, NULL, &text);
  if (e == Inkora_Return_Success) {
    printf("Diagnostic Information [%d]:\n", level);
    printf("%s\n", text);
    Inkora_free(text);
  } else {
    reportFailure("Inkora_diagnosticInformation(0)", e);
  }
  /* Returns 0 even when a call fails, because each failure has already been printed. */
  return 0;
}
