// "protocolcompetitionname=" and "protocolcompetitionname3=": the competitions open for
// enrollment, kept in two tables with the same layout at the columns read.
#include "data/json.h"
#include "handlers/catalogue/catalogue_lists.h"
#include "handlers/catalogue/row_list_reply.h"

namespace ludora {
namespace {

// Column positions shared by list and list3.
constexpr size_t kNameColumn = 0;
constexpr size_t kFeeColumn = 3;
constexpr size_t kCompetitionIdColumn = 5;

std::string CompetitionItem(const DbRow& row) {
  return JsonObject()
      .Add("checked", "true")
      .Add("name", ColumnText(row, kNameColumn))
      .Add("fee", ColumnText(row, kFeeColumn))
      .Add("competitionid", ColumnText(row, kCompetitionIdColumn))
      .Finish();
}

}  // namespace

Outcome HandleCompetitionList(Request& request) {
  return ReplyWithRowList(request, "competition", "select * from list", CompetitionItem);
}

Outcome HandleCompetitionList3(Request& request) {
  return ReplyWithRowList(request, "competition", "select * from list3", CompetitionItem);
}

}  // namespace ludora
