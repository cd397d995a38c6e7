// A start-up check that the two log files can be written, so a bad log path is reported
// before the server starts rather than lost request by request.
#pragma once

#include <string>

#include "app/config.h"

namespace ludora {

// Creates both log files (and their folders) when missing. Returns false and sets *error
// to a line naming the key and the reason when one cannot be opened for appending.
bool CheckLogsWritable(const Config& config, std::string* error);

}  // namespace ludora
