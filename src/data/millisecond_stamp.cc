// 17-digit local time stamps.
#include "data/millisecond_stamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ludora {

std::string MillisecondStamp() { return MillisecondStampAt(std::chrono::system_clock::now()); }

std::string MillisecondStampAt(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[96];  // room for any int fields, though real dates need 17 bytes
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                millis);
  return text;
}

}  // namespace ludora
