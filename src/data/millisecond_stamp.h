// The 17-digit local time stamps that enrollment ids, trade numbers and activity records
// carry.
#pragma once

#include <chrono>
#include <string>

namespace ludora {

// The local date and time now as 17 digits, "%04d%02d%02d%02d%02d%02d%03d": year, month,
// day, hour, minute, second, millisecond.
std::string MillisecondStamp();

// The same for the local time at moment.
std::string MillisecondStampAt(std::chrono::system_clock::time_point moment);

}  // namespace ludora
