// The competitions: every one the account may see, from both lists, and, for an admin,
// the form that creates one (in `list`, with up to ten groups, or in `list3`). Its places
// are set on its edit page afterwards.
#include "console/catalogue.h"
#include "console/pages/competition_form.h"
#include "console/layout.h"
#include "console/page_table.h"

namespace ludora {

// Hands ListCompetitions a null name for an admin and the account's own name for anyone else, so
// the listing itself narrows what is shown. A missing session and a failed listing both end as
// nullopt and so as the same 503, which keeps a broken database from looking like an empty list.
PageReply ShowCompetitions(PageRequest& request, const ConsoleContext&) {
  PooledSession* database = request.Database();
  const std::string& name = request.account->name;
  const std::optional<std::vector<Competition>> competitions =
      database != nullptr ? ListCompetitions(*database, request.IsAdmin() ? nullptr : &name)
                          : std::nullopt;
  if (!competitions) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  Html body;
  if (request.IsAdmin()) {
    auto actions = body.Block("p");
    Link(body, "/competitions/new", "New competition", "competitions-new");
  }
  if (competitions->empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-competitions"}}, "No competition to show.");
    return PageWith(request, "Competitions", body);
  }
  auto table = body.Block("table", {{"id", "competitions"}});
  {
    auto head = body.Block("tr");
    for (const char* title : {"Name", "List", "Date", "Place", "Fee", "Id", "Groups", ""}) {
      body.Element("th", title);
    }
  }
  for (const Competition& competition : *competitions) {
    const std::string list(ListName(competition.list));
    auto row = body.Block("tr");
    {
      // The cell has its own braces so that it ends before the next `td` is written beside it.
      auto cell = body.Block("td");
      Link(body, PageUrl("/competition", {{"c", competition.name}, {"list", list}}),
           competition.name);
      // Rows that share the name are shown as one competition; with rows at 2 the note reads "(2
      // rows: edited together)".
      if (competition.rows > 1) {
        body.Element("small", {{"class", "error"}},
                     " (" + std::to_string(competition.rows) + " rows: edited together)");
      }
    }
    body.Element("td", list);
    body.Element("td", competition.date);
    body.Element("td", competition.place);
    body.Element("td", {{"class", "number"}}, competition.fee);
    body.Element("td", competition.competitionid);
    // Joins with the separator in front of each name but the first: groups A and B give "A, B".
    std::string groups;
    for (const std::string& group : competition.NamedGroups()) {
      groups += (groups.empty() ? "" : ", ") + group;
    }
    body.Element("td", competition.list == CatalogueList::kList ? groups : "(list3: none)");
    auto cell = body.Block("td");
    Link(body, PageUrl("/competition/edit", {{"c", competition.name}, {"list", list}}), "Edit");
  }
  return PageWith(request, "Competitions", body);
}

// Starts the form from a blank competition. `list` in the query preselects the list; a missing or
// unknown word falls back to kList.
PageReply ShowNewCompetition(PageRequest& request, const ConsoleContext& context) {
  Competition blank;
  blank.list = ListNamed(request.query.Value("list")).value_or(CatalogueList::kList);
  return CompetitionFormPage(request, context, blank, "", 200, "");
}

// Checks the form before asking for the database, then lets AddCompetition decide whether the name
// is free. Each failure returns the form with the values that were sent: 400 for a bad field, 409
// for a taken name, 503 for the database.
PageReply CreateCompetitionPage(PageRequest& request, const ConsoleContext& context) {
  const Competition competition = CompetitionFromForm(request.form);
  const std::string problem = CompetitionProblem(competition, context.pay.catalogue_fee_unit);
  if (!problem.empty()) return CompetitionFormPage(request, context, competition, "", 400, problem);
  PooledSession* database = request.Database();
  if (database == nullptr) {
    return CompetitionFormPage(request, context, competition, "", 503,
                               "The database does not answer: nothing was created.");
  }
  // Made before the change and passed into AddCompetition, so the new competition and its entry go
  // through one call.
  const AuditStep audit =
      request.AuditOf("competition-create", competition.name,
                      std::string(ListName(competition.list)), CompetitionSummary(competition));
  switch (AddCompetition(*database, competition, audit)) {
    case CatalogueResult::kDone:
      break;
    case CatalogueResult::kNameTaken:
      return CompetitionFormPage(request, context, competition, "", 409,
                                 std::string(ListName(competition.list)) +
                                     " already has a competition called " + competition.name + ".");
    // Any result other than the two above counts as a database failure, including one added to
    // CatalogueResult later.
    default:
      return CompetitionFormPage(request, context, competition, "", 503,
                                 "The database failed: nothing was created.");
  }
  // A redirect rather than a page, so that reloading the browser does not send the form again.
  return Redirect(
      PageUrl("/competition/edit", {{"c", competition.name}, {"list", ListName(competition.list)}}),
      "Created " + competition.name + ". Set its groups' places below, if they are limited.");
}

}  // namespace ludora
