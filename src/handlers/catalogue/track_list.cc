// "protocoltrackname": the tracks with their report time and distance.
#include "data/json.h"
#include "handlers/catalogue/catalogue_lists.h"
#include "handlers/catalogue/row_list_reply.h"

namespace ludora {
namespace {

constexpr size_t kNameColumn = 0;
constexpr size_t kReportTimeColumn = 2;
constexpr size_t kReportDistanceColumn = 3;
constexpr size_t kTrackIdColumn = 4;

std::string TrackItem(const DbRow& row) {
  return JsonObject()
      .Add("checked", "true")
      .Add("name", ColumnText(row, kNameColumn))
      .Add("reporttime", ColumnText(row, kReportTimeColumn))
      .Add("reportdis", ColumnText(row, kReportDistanceColumn))
      .Add("trackid", ColumnText(row, kTrackIdColumn))
      .Finish();
}

}  // namespace

Outcome HandleTrackList(Request& request) {
  return ReplyWithRowList(request, "competition", "select * from track", TrackItem);
}

}  // namespace ludora
