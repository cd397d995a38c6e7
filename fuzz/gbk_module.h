// Keeps glibc's GBK converter loaded for the whole run. Each conversion opens and closes
// its own iconv descriptors; when the last one closes, glibc unloads the GBK module and
// the next conversion loads it again, which under the sanitizers costs more than the
// conversion itself and would slow the fuzzer a hundredfold.
#pragma once

#include <iconv.h>

inline void KeepGbkModuleLoaded() {
  static const iconv_t pinned = iconv_open("UTF-8", "GBK");
  (void)pinned;  // never closed: it is the point
}
