// One competition's overview: links to every page of one competition (the page table's
// kCompetition pages with a title), its details in each list that holds it, and what it
// has taken, group by group and in all: each group's places (places, paid, held, free),
// its enrollments by state, and the money received, as WeChat Pay paid it, with what of it
// is being or has been refunded (console/competition_money.h).
#include "console/catalogue.h"
#include "console/competition_money.h"
#include "console/enrollment_export.h"
#include "console/layout.h"
#include "console/organiser_refund.h"
#include "console/page_table.h"
#include "console/pages/enrollment_pages.h"

namespace ludora {
namespace {

// One line of the groups' table: cells "PREFIX-places", "PREFIX-paid", ... so that a test
// reads each figure by its id.
void GroupLine(Html& html, const PageRequest& request, const GroupMoney& group,
               const std::string& prefix, bool totals) {
  // The prefix is the row's id and starts the id of each figure: "group-1" gives "group-1-paid",
  // and the totals row gives "totals-paid".
  auto line = html.Block("tr", {{"id", prefix}});
  if (totals) {
    html.Element("th", "All groups");
  } else {
    auto cell = html.Block("td");
    Link(html,
         PageUrl("/competition/enrollments", {{"c", request.competition}, {"group", group.group}}),
         group.group.empty() ? "(no group)" : group.group);
  }
  // Without a limit there is no number of free places, so the cell shows "-", while paid and held
  // are still counted.
  const auto place = [&group](long long value) {
    return group.limited ? std::to_string(value) : std::string("-");
  };
  // The order must match the column titles in GroupsTable, which are written separately; a figure
  // added or moved here needs the same change there.
  const std::pair<const char*, std::string> figures[] = {
      {"places", group.limited ? std::to_string(group.places) : std::string("no limit")},
      {"paid", std::to_string(group.paid_places)},
      {"held", std::to_string(group.held_places)},
      {"free", place(group.free_places)},
      {"enrolled", std::to_string(group.enrollments.Total())},
      {"lapsed", std::to_string(group.enrollments.lapsed)},
      {"refunded", std::to_string(group.enrollments.refunded)},
      {"unpaid", std::to_string(group.enrollments.unpaid)},
      {"received", YuanText(group.money.received)},
  };
  for (const auto& [key, figure] : figures) {
    html.Element("td", {{"class", "number"}, {"id", prefix + "-" + key}}, figure);
  }
}

void GroupsTable(Html& html, const PageRequest& request, const CompetitionMoney& summary) {
  html.Element("h2", "Places and enrollments");
  // An empty summary ends here, so neither the table nor a totals row of zeros is written.
  if (summary.groups.empty()) {
    html.Element("p", {{"class", "muted"}, {"id", "no-groups"}},
                 "No group has places or enrollments yet.");
    return;
  }
  {
    auto table = html.Block("table", {{"id", "overview-groups"}});
    {
      auto head = html.Block("tr");
      html.Element("th", "Group");
      for (const char* title : {"Places", "Paid", "Held", "Free", "Enrollments", "Lapsed",
                                "Refunded", "Unpaid", "Received (yuan)"}) {
        html.Element("th", {{"class", "number"}}, title);
      }
    }
    // Row ids count from 1 in the order of the summary, so "group-1" is a position and not a fixed
    // group.
    for (size_t i = 0; i < summary.groups.size(); ++i) {
      GroupLine(html, request, summary.groups[i], "group-" + std::to_string(i + 1), false);
    }
    // The totals are a GroupMoney like the groups, so the same function writes them and their
    // columns stay aligned.
    GroupLine(html, request, summary.totals, "totals", true);
  }
  html.Element("p", {{"class", "hint"}},
               "Paid, held and free count places (an enrollment with a second person takes "
               "two); the other columns count enrollments.");
}

// Shows the totals over all groups only; what a single group received stands in the last column of
// the groups' table.
void MoneyCards(Html& html, const ConsoleContext& context, const CompetitionMoney& summary) {
  const Money& money = summary.totals.money;
  html.Element("h2", "Money (yuan)");
  {
    auto cards = html.Block("div", {{"class", "cards"}, {"id", "money"}});
    Card(html, "money-received", "received", YuanText(money.received));
    Card(html, "money-refund-pending", "being refunded", YuanText(money.refund_pending));
    Card(html, "money-refunded", "refunded", YuanText(money.refunded));
    Card(html, "money-refund-manual", "to pay back by hand", YuanText(money.refund_manual));
    Card(html, "money-kept", "kept", YuanText(money.Kept()));
  }
  html.Element("p", {{"class", "hint"}},
               "Received is what WeChat Pay reported paid; refunds are whole fees. \"To pay "
               "back by hand\": WeChat Pay could not refund it, so the merchant platform must.");
  // Shown only when there are such enrollments, as they make the received figure lower than what
  // was really paid.
  if (summary.paid_without_record > 0) {
    html.Element("p", {{"class", "muted"}, {"id", "paid-without-record"}},
                 std::to_string(summary.paid_without_record) +
                     " paid enrollments were confirmed before payment records were kept: what "
                     "they paid is not known, and not counted here.");
  }
  // A standing hint about the configuration, shown whether or not this competition has anything to
  // refund.
  if (!RefundsCanBeMade(context.wechat_pay)) {
    html.Element("p", {{"class", "error"}, {"id", "refunds-unavailable"}},
                 "Refunds cannot be made from the console: no merchant client certificate is "
                 "configured (pay.client_cert_file, pay.client_key_file).");
  }
}

}  // namespace

// Gathers the lists and the summary before it writes anything, so that a failure there gives a
// plain error page. The details of each list are read later, while the page is being built.
PageReply ShowCompetitionOverview(PageRequest& request, const ConsoleContext& context) {
  PooledSession* database = request.Database();
  const std::optional<std::vector<CatalogueList>> lists =
      database != nullptr ? ListsOf(*database, request.competition) : std::nullopt;
  // Also covers a missing session, which gave nullopt above; from here on database is not null.
  if (!lists) return DatabaseAwayPage(request);
  // The lookup worked but no list holds the competition, which is not found rather than a database
  // failure. Later code relies on at least one list being there.
  if (lists->empty()) return NotFoundPage(request);
  const std::optional<CompetitionMoney> summary =
      SummariseCompetition(*database, request.competition);
  if (!summary) return DatabaseAwayPage(request);
  // value_or works out its argument even when the query names a list, so front() needs the check
  // for empty above. The choice affects only the links; the details below cover each list.
  const CatalogueList chosen = ListNamed(request.query.Value("list")).value_or(lists->front());

  Html body;
  {
    auto links = body.Block("ul", {{"id", "competition-pages"}});
    for (const PageRoute& page : ConsolePages()) {
      // Leaves out pages of other access, the handlers of posts and pages without a title. A new
      // page in the table that passes this test gets its link here without a change to this code.
      if (page.access != Access::kCompetition || page.method != "GET" || page.title.empty()) {
        continue;
      }
      auto item = body.Block("li");
      Link(body, PageUrl(page.path, {{"c", request.competition}, {"list", ListName(chosen)}}),
           page.title);
    }
  }
  GroupsTable(body, request, *summary);
  MoneyCards(body, context, *summary);
  for (CatalogueList list : *lists) {
    Competition competition;
    // A list that cannot be read now, for instance because its row was deleted since ListsOf ran,
    // is left out and the rest of the page still appears.
    if (ReadCompetition(*database, list, request.competition, &competition) !=
        CatalogueResult::kDone) {
      continue;
    }
    body.Element("h2", "In " + std::string(ListName(list)));
    // The list's name in the id keeps the tables apart when several lists hold the competition.
    auto table = body.Block("table", {{"id", "details-" + std::string(ListName(list))}});
    std::vector<std::pair<std::string, std::string>> details = {
        {"Place", competition.place},
        {"Date", competition.date},
        {"Fee", competition.fee},
        {"Competition id", competition.competitionid},
        {"Remark", competition.remark}};
    // Only this list has group columns, so the others get no "Groups" row; here the row appears
    // even when no group is named.
    if (list == CatalogueList::kList) {
      std::string groups;
      for (const std::string& group : competition.NamedGroups()) {
        groups += (groups.empty() ? "" : ", ") + group;
      }
      details.emplace_back("Groups", groups);
    }
    for (const auto& [label, value] : details) {
      auto row = body.Block("tr");
      body.Element("th", label);
      body.Element("td", value);
    }
  }
  return PageWith(request, request.competition, body);
}

}  // namespace ludora
