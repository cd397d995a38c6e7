// The audit log, for admins: newest first, fifty a page, narrowed to one account, one
// competition or one kind of entry when asked.
#include "console/audit.h"
#include "console/layout.h"
#include "console/page_table.h"

namespace ludora {
namespace {

// Answers a request for the audit log: the three filter values and the paging position go to
// ReadAudit, and the reply is built from the filter form, the table or a "Nothing to show." line,
// and the pager links. The same filter values feed the read, refill the form fields and go into
// the pager links, so that paging keeps the narrowing. kPerPage sets the paging, the read's limit
// and the number of rows shown, so those three must go on using the same constant.
constexpr int kPerPage = 50;

}  // namespace

PageReply ShowAudit(PageRequest& request, const ConsoleContext&) {
  const AuditFilter filter{request.query.Value("who"), request.query.Value("competition"),
                           request.query.Value("action")};
  const Paging paging = ReadPaging(request, kPerPage);
  PooledSession* database = request.Database();
  // One more than shown tells whether a page follows.
  const std::optional<std::vector<AuditRecord>> records =
      database != nullptr ? ReadAudit(*database, filter, paging.Skip(), kPerPage + 1)
                          : std::nullopt;
  if (!records) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  Html body;
  {
    auto form = GetForm(body, "/audit", "audit-filter");
    TextField(body, "audit-filter", "Who", "who", filter.who);
    TextField(body, "audit-filter", "Competition", "competition", filter.competition);
    TextField(body, "audit-filter", "What", "action", filter.action,
              FieldOptions().Placeholder("login-failed"));
    SubmitButton(body, "audit-filter", "Show");
  }
  // With 51 records read, more is true and the loop below stops after 50; with exactly 50 this is
  // the last page.
  const bool more = records->size() > static_cast<size_t>(kPerPage);
  if (records->empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-audit"}}, "Nothing to show.");
  } else {
    auto table = body.Block("table", {{"id", "audit"}});
    {
      auto head = body.Block("tr");
      for (const char* title : {"When", "Who", "From", "What", "Competition", "Row", "Detail"}) {
        body.Element("th", title);
      }
    }
    for (size_t i = 0; i < records->size() && i < static_cast<size_t>(kPerPage); ++i) {
      const AuditRecord& record = (*records)[i];
      // A time that does not parse is shown as it is stored, so the record still gets its row.
      const std::optional<ConsoleTime> at = FromUtcText(record.at);
      auto row = body.Block("tr");
      body.Element("td", at ? LocalTimeText(*at) : record.at);
      for (const std::string* text :
           {&record.entry.who, &record.entry.address, &record.entry.action,
            &record.entry.competition, &record.entry.row, &record.entry.detail}) {
        body.Element("td", *text);
      }
    }
  }
  PagerLinks(body, "/audit",
             {{"who", filter.who}, {"competition", filter.competition}, {"action", filter.action}},
             paging, more);
  return PageWith(request, "Audit log", body);
}

}  // namespace ludora
