// Reading publicity notices: where they lie in the store and how their stored text is
// taken apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "data/store_root.h"

namespace ludora {

// The text, in UTF-8, of the file file_name (a UTF-8 name, extension included) of the
// publicity folder; nullopt when it cannot be read or lies outside the store. Folder
// listings show names held on disk in GBK converted to UTF-8, so a name that reaches
// no file is tried once more in its GBK form.
std::optional<std::string> ReadNoticeFile(const StoreRoot& store, const std::string& file_name);

}  // namespace ludora
