// Where the store keeps an event photo: one folder per event, one sub-folder per
// photographer, and the same file name in its big/ and small/ folders.
#pragma once

#include <string>
#include <string_view>

namespace ludora {

// "ZPVpicture/" + date + numnum + "/" + name9pic + "/" + size_folder + "/" + picture +
// ".jpg", with date, numnum, name9pic and the picture taken from the target as sent (no
// decoding; a missing parameter is empty) and the picture named by picture_key.
std::string PhotoStorePath(std::string_view target, std::string_view picture_key,
                           std::string_view size_folder);

}  // namespace ludora
