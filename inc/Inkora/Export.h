/* INKORA_API marks the SDK's interface. libinkoraSkrib is built with hidden
 * visibility: only classes, functions and variables carrying this mark are
 * exported from the shared library; everything else may change at any time.
 * INKORA_LOCAL keeps a private member function of an exported class out of
 * the export list (only for functions no inline code of a header calls).
 * Usable from C and C++. */
#ifndef INKORA_EXPORT_H
#define INKORA_EXPORT_H

#if defined(_WIN32)
#if defined(INKORA_SKRIB_BUILDING)
#define INKORA_API __declspec(dllexport)
#else
#define INKORA_API __declspec(dllimport)
#endif
#define INKORA_LOCAL
#else
#define INKORA_API __attribute__((visibility("default")))
#define INKORA_LOCAL __attribute__((visibility("hidden")))
#endif

#endif
