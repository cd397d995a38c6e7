// "protocolgettrack": the points of one track, for the mini-program's map.
#include <optional>
#include <string>

#include "base/json.h"
#include "data/query_params.h"
#include "data/store_layout.h"
#include "handlers/media/browsing_handlers.h"
#include "handlers/media/json_number.h"
#include "data/line_groups.h"
#include "server/reply.h"

namespace ludora {

Outcome HandleTrackPoints(Request& request, const HandlerContext& context) {
  const std::string track_id = ExtractParam(request.target, "trackid=").value_or("");
  std::optional<std::string> text = context.store.ReadText(TrackFile(track_id));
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
  SendReply(request.reply, points.Finish(), request.worker_start_date);
  return Outcome::kReplied;
}

}  // namespace ludora
