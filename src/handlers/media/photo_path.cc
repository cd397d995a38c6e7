// Building an event photo's store path from the request's parameters.
#include "handlers/media/photo_path.h"

#include "data/query_params.h"
#include "data/store_layout.h"

namespace ludora {
namespace {

std::string Param(std::string_view target, std::string_view key) {
  return ExtractParam(target, key).value_or("");
}

}  // namespace

std::string PhotoStorePath(std::string_view target, std::string_view picture_key,
                           std::string_view size_folder) {
  std::string date = Param(target, "date=");
  std::string numnum = Param(target, "numnum=");
  std::string name9pic = Param(target, "name9pic=");
  std::string picture = Param(target, picture_key);
  return PhotoFile(EventKey(date, numnum), name9pic, size_folder, picture);
}

}  // namespace ludora
