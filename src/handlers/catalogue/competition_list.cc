// "protocolcompetitionname=" and "protocolcompetitionname3=": the competitions open for
// enrollment, kept in two tables with the same layout at the columns read.
#include "handlers/catalogue/catalogue_lists.h"
#include "handlers/catalogue/row_list_reply.h"

namespace ludora {
namespace {

constexpr ColumnMember kCompetitionItem[] = {
    {"name", 0},
    {"fee", 3},
    {"competitionid", 5},
};

}  // namespace

Outcome HandleCompetitionList(Request& request, const HandlerContext& context) {
  return ReplyWithRowList(request, context, "competition", "select * from list", kCompetitionItem);
}

Outcome HandleCompetitionList3(Request& request, const HandlerContext& context) {
  return ReplyWithRowList(request, context, "competition", "select * from list3", kCompetitionItem);
}

}  // namespace ludora
