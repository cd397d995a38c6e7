// "protocoltrackname": the tracks with their report time and distance.
#include "handlers/catalogue/catalogue_lists.h"
#include "handlers/catalogue/row_list_reply.h"

namespace ludora {
namespace {

constexpr ColumnMember kTrackItem[] = {
    {"name", 0},
    {"reporttime", 2},
    {"reportdis", 3},
    {"trackid", 4},
};

}  // namespace

Outcome HandleTrackList(Request& request, const HandlerContext& context) {
  return ReplyWithRowList(request, context, "competition", "select * from track", kTrackItem);
}

}  // namespace ludora
