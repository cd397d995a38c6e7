// One competition's overview: its details in each list that holds it, each limited
// group's places (places, paid, held, free), and links to every page of one competition
// (the page table's kCompetition pages with a title). The pages that follow enrollments,
// money, exports, refunds and publishing are linked from here as they are added.
#include "console/catalogue.h"
#include "console/layout.h"
#include "console/page_table.h"

namespace ludora {

PageReply ShowCompetitionOverview(PageRequest& request, const ConsoleContext&) {
  PooledSession* database = request.Database();
  const std::optional<std::vector<CatalogueList>> lists =
      database != nullptr ? ListsOf(*database, request.competition) : std::nullopt;
  const std::optional<std::vector<GroupPlaces>> places =
      database != nullptr ? PlacesOfCompetition(*database, request.competition) : std::nullopt;
  if (!lists || !places) {
    return ErrorPage(request, 503, "The database does not answer",
                     "The console cannot reach its database just now.");
  }
  if (lists->empty()) return NotFoundPage(request);
  const CatalogueList chosen = ListNamed(request.query.Value("list")).value_or(lists->front());

  Html body;
  {
    auto links = body.Block("ul", {{"id", "competition-pages"}});
    for (const PageRoute& page : ConsolePages()) {
      if (page.access != Access::kCompetition || page.method != "GET" || page.title.empty()) {
        continue;
      }
      auto item = body.Block("li");
      Link(body, PageUrl(page.path, {{"c", request.competition}, {"list", ListName(chosen)}}),
           page.title);
    }
  }
  for (CatalogueList list : *lists) {
    Competition competition;
    if (ReadCompetition(*database, list, request.competition, &competition) !=
        CatalogueResult::kDone) {
      continue;
    }
    body.Element("h2", "In " + std::string(ListName(list)));
    auto table = body.Block("table", {{"id", "details-" + std::string(ListName(list))}});
    std::vector<std::pair<std::string, std::string>> details = {
        {"Place", competition.place},
        {"Date", competition.date},
        {"Fee", competition.fee},
        {"Competition id", competition.competitionid},
        {"Remark", competition.remark}};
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
  body.Element("h2", "Places");
  if (places->empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-places"}},
                 "No group is limited: the competition takes anyone in any group.");
  } else {
    auto table = body.Block("table", {{"id", "overview-places"}});
    {
      auto head = body.Block("tr");
      body.Element("th", "Group");
      for (const char* title : {"Places", "Paid", "Held", "Free"}) {
        body.Element("th", {{"class", "number"}}, title);
      }
    }
    for (const GroupPlaces& group : *places) {
      auto row = body.Block("tr");
      body.Element("td", group.group);
      body.Element("td", {{"class", "number"}}, std::to_string(group.places));
      body.Element("td", {{"class", "number"}}, std::to_string(group.paid));
      body.Element("td", {{"class", "number"}}, std::to_string(group.taken - group.paid));
      body.Element("td", {{"class", "number"}},
                   std::to_string(std::max(0LL, group.places - group.taken)));
    }
  }
  body.Element("p", {{"class", "muted"}},
               "Enrollments, money, exports, refunds and publishing for this competition "
               "will be linked above.");
  return PageWith(request, request.competition, body);
}

}  // namespace ludora
