// Time as the console keeps it. The console reads its clock through a ConsoleClock, so
// that tests can move it (a session's idle and absolute ends, the login throttle's
// window) instead of waiting; the program's is the system clock. Times go to the
// database as UTC text, and are shown in the server's local time.
//
// Plain functions: thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ludora {

using ConsoleTime = std::chrono::system_clock::time_point;
using ConsoleClock = std::function<ConsoleTime()>;

// The system clock.
ConsoleClock SystemConsoleClock();

// "2026-05-12 08:30:00.123456", in UTC: a DATETIME(6) value.
std::string UtcText(ConsoleTime time);

// The time of a DATETIME(6) value in UTC, as UtcText writes it (fractions optional);
// nothing for other text.
std::optional<ConsoleTime> FromUtcText(std::string_view text);

// "2026-05-12 16:30:00" in the server's local time zone, to the second: for pages.
std::string LocalTimeText(ConsoleTime time);

}  // namespace ludora
