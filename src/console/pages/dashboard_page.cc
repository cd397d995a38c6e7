// The dashboard: where a login lands. Every competition the account may see, with its
// places at a glance (places, taken, paid, summed over its limited groups), linked to its
// overview; for an admin also the accounts and the latest entries of the audit log.
#include "console/accounts.h"
#include "console/audit.h"
#include "console/catalogue.h"
#include "console/layout.h"
#include "console/page_table.h"

namespace ludora {
namespace {

// How many entries the admin's dashboard asks ReadAudit for; the link under them leads to the
// rest.
constexpr int kLatestAudit = 8;

// Sums over one competition's groups. `limited` tells "no group has a limit" apart from limits
// that add up to 0, which the three numbers alone could not.
struct Totals {
  long long places = 0;
  long long taken = 0;
  long long paid = 0;
  bool limited = false;
};

// Adds up the entries that carry this competition's name. Two groups with places 20 and 10, taken
// 5 and 10, paid 3 and 8 give 30, 15 and 11; no matching entry leaves the zeros and `limited`
// false.
Totals TotalsOf(const std::vector<GroupPlaces>& places, const std::string& competition) {
  Totals totals;
  for (const GroupPlaces& group : places) {
    if (group.competition != competition) continue;
    totals.limited = true;
    totals.places += group.places;
    totals.taken += group.taken;
    totals.paid += group.paid;
  }
  return totals;
}

}  // namespace

// Loads the competitions and all the places once, then lets TotalsOf pick each row's share from
// memory instead of querying per competition. Either list missing gives a 503. Past that check
// `database` cannot be null, which the admin parts below rely on when they dereference it.
PageReply ShowDashboard(PageRequest& request, const ConsoleContext&) {
  PooledSession* database = request.Database();
  const std::string& name = request.account->name;
  const std::optional<std::vector<Competition>> competitions =
      database != nullptr ? ListCompetitions(*database, request.IsAdmin() ? nullptr : &name)
                          : std::nullopt;
  const std::optional<std::vector<GroupPlaces>> places =
      database != nullptr ? ListPlaces(*database) : std::nullopt;
  if (!competitions || !places) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  Html body;
  if (request.IsAdmin()) {
    // Losing the account list does not cost the whole page: its card then shows "?" in place of
    // the number.
    const std::optional<std::vector<Account>> accounts = ListAccounts(*database);
    auto cards = body.Block("div", {{"class", "cards"}});
    Card(body, "card-competitions", "competitions", std::to_string(competitions->size()));
    Card(body, "card-accounts", "accounts", accounts ? std::to_string(accounts->size()) : "?");
  }
  body.Element("h2", "Competitions");
  if (competitions->empty()) {
    body.Element(
        "p", {{"class", "muted"}, {"id", "no-competitions"}},
        request.IsAdmin() ? "No competition yet." : "No competition is named on your account.");
  } else {
    auto table = body.Block("table", {{"id", "dashboard-competitions"}});
    {
      auto head = body.Block("tr");
      for (const char* title : {"Competition", "List", "Date", "Places", "Taken", "Paid"}) {
        body.Element("th", title);
      }
    }
    for (const Competition& competition : *competitions) {
      auto row = body.Block("tr");
      {
        auto cell = body.Block("td");
        Link(body,
             PageUrl("/competition",
                     {{"c", competition.name}, {"list", ListName(competition.list)}}),
             competition.name);
      }
      body.Element("td", ListName(competition.list));
      body.Element("td", competition.date);
      const Totals totals = TotalsOf(*places, competition.name);
      // Prints a dash instead of a misleading 0 when the competition has no limited group. It
      // holds `totals` by reference, so it must not outlive this turn of the loop.
      const auto figure = [&totals](long long value) {
        return totals.limited ? std::to_string(value) : std::string("-");
      };
      // The places cell says "no limit" where the other two show the dash.
      body.Element("td", {{"class", "number"}},
                   totals.limited ? figure(totals.places) : "no limit");
      body.Element("td", {{"class", "number"}}, figure(totals.taken));
      body.Element("td", {{"class", "number"}}, figure(totals.paid));
    }
  }
  if (request.IsAdmin()) {
    // If the log cannot be read, only the list is left out; the heading and the link to the whole
    // log stay.
    const std::optional<std::vector<AuditRecord>> latest =
        ReadAudit(*database, {}, 0, kLatestAudit);
    body.Element("h2", "Latest in the audit log");
    if (latest) {
      auto list = body.Block("ul", {{"id", "dashboard-audit"}});
      for (const AuditRecord& record : *latest) {
        // A time that cannot be parsed is shown as it was stored, so the entry is not lost from
        // the list.
        const std::optional<ConsoleTime> at = FromUtcText(record.at);
        body.Element("li",
                     (at ? LocalTimeText(*at) : record.at) + "  " + record.entry.who + "  " +
                         record.entry.action +
                         (record.entry.competition.empty() ? "" : "  " + record.entry.competition));
      }
    }
    Link(body, "/audit", "The whole audit log", "dashboard-audit-all");
  }
  return PageWith(request, "Dashboard", body);
}

}  // namespace ludora
