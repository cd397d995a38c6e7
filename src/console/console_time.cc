// Converting the console's times.
#include "console/console_time.h"

#include <cstdio>
#include <ctime>

namespace ludora {

// Turns clock times into UTC text with microseconds for the database and back again, and into
// local text for pages. The two UTC functions mirror each other, so a time survives the round trip
// to the microsecond.
ConsoleClock SystemConsoleClock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::string UtcText(ConsoleTime time) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  long long seconds = micros / 1000000;
  long long fraction = micros % 1000000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1
  // microsecond becomes second -1 with fraction 999999.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  return text;
}

std::optional<ConsoleTime> FromUtcText(std::string_view text) {
  std::tm utc{};
  int consumed = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  long long micros = 0;
  std::string_view rest = std::string_view(copy).substr(static_cast<size_t>(consumed));
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    // Each digit is weighted by its position, so a short fraction reads correctly: ".12" gives
    // 100000 + 20000 microseconds. Digits after the sixth are ignored.
    long long scale = 100000;
    for (char ch : rest.substr(0, 6)) {
      if (ch < '0' || ch > '9') return std::nullopt;
      micros += (ch - '0') * scale;
      scale /= 10;
    }
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // timegm takes the fields as UTC; mktime would apply the server's zone and shift the result.
  const std::time_t seconds = timegm(&utc);
  return ConsoleTime(std::chrono::seconds(seconds)) + std::chrono::microseconds(micros);
}

std::string LocalTimeText(ConsoleTime time) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&whole, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace ludora
