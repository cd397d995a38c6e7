// "protocolgettrack": the points of one track, for the mini-program's map.
#include <optional>
#include <string>

#include "data/json.h"
#include "data/query_params.h"
#include "handlers/media/browsing_handlers.h"
#include "handlers/media/json_number.h"
#include "handlers/media/line_groups.h"
#include "handlers/media/store_path.h"
#include "server/reply.h"

namespace ludora {

Outcome HandleTrackPoints(Request& request) {
  const std::string track_id = ExtractParam(request.target, "trackid=").value_or("");
  const StoreConfig& store = request.config.store;
  std::optional<std::string> text =
      ReadStoreText(store.root, "ZPVtrack/" + track_id + ".txt", store.text_encoding);
  if (!text) return Outcome::kGaveUp;

  // The coordinates go into the reply unquoted, so anything but a number would break
  // the whole reply; such a point is left out instead.
  JsonList points("points");
  LineGroupReader groups(*text);
  while (groups.Next()) {
    const std::string& longitude = groups.Slots()[0];
    const std::string& latitude = groups.Slots()[1];
    if (!IsJsonNumber(longitude) || !IsJsonNumber(latitude)) continue;
    points.AddItem("{\"longitude\":" + longitude + ",\"latitude\":" + latitude + "}");
  }
  SendReply(request.connection, points.Finish(), request.workerStartDate,
            request.config.server.send_timeout_s);
  return Outcome::kReplied;
}

}  // namespace ludora
