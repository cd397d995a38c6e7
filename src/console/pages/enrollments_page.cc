// A competition's enrollment list: filtered by group and state, searched by name,
// telephone or ID card, newest first, a page at a time by the rows' own numbers (keyset
// paging, so the last page of a large race costs what the first does), telephone and
// ID-card numbers masked. Each row links to its own page and has a "show in full" form,
// a POST that writes the audit entry before it shows the row (enrollment_page.cc). The
// exports are linked with the filter on screen, so they hold exactly its rows.
#include <algorithm>

#include "console/catalogue.h"
#include "console/enrollment_export.h"
#include "console/enrollment_list.h"
#include "console/layout.h"
#include "console/pages/enrollment_pages.h"

namespace ludora {
namespace {

constexpr const char* kForm = "filter";

// The groups a competition offers for the filter: its catalogue groups, then those with
// places of their own, then the one asked for if it is neither (an old group's rows).
std::optional<std::vector<std::string>> GroupChoices(PooledSession& session,
                                                     const std::string& competition,
                                                     const std::string& asked) {
  std::vector<std::string> groups;
  Competition listed;
  const CatalogueResult read = ReadCompetition(session, CatalogueList::kList, competition, &listed);
  if (read == CatalogueResult::kDatabaseFailed) return std::nullopt;
  if (read == CatalogueResult::kDone) groups = listed.NamedGroups();
  const std::optional<std::vector<GroupPlaces>> places = PlacesOfCompetition(session, competition);
  if (!places) return std::nullopt;
  const auto add = [&groups](const std::string& group) {
    if (!group.empty() && std::find(groups.begin(), groups.end(), group) == groups.end()) {
      groups.push_back(group);
    }
  };
  for (const GroupPlaces& group : *places) add(group.group);
  add(asked);
  return groups;
}

void FilterForm(Html& html, const EnrollmentFilter& filter, const std::vector<std::string>& groups) {
  auto form = GetForm(html, "/competition/enrollments", kForm);
  HiddenField(html, "c", filter.competition);
  std::vector<Choice> group_choices{{"", "Every group", filter.group.empty()}};
  for (const std::string& group : groups) {
    group_choices.push_back({group, group, group == filter.group});
  }
  SelectField(html, kForm, "Group", "group", group_choices);
  std::vector<Choice> state_choices{{"", "Every state", !filter.state}};
  for (EnrollmentState state : kEnrollmentStates) {
    state_choices.push_back(
        {EnrollmentStateName(state), EnrollmentStateName(state), filter.state == state});
  }
  SelectField(html, kForm, "State", "state", state_choices);
  TextField(html, kForm, "Search", "search", filter.search,
            FieldOptions().Most(64).Placeholder("name, telephone or ID card"));
  SubmitButton(html, kForm, "Show");
}

// Where the list stands: its filter and its page's cursor, for the forms and links of its
// rows that lead back to it.
struct ListPlace {
  EnrollmentFilter filter;
  uint64_t older = 0;
  uint64_t newer = 0;
};

void RowLine(Html& html, const PageRequest& request, const ListPlace& place,
             const EnrollmentRow& row) {
  const std::string number = std::to_string(row.row);
  auto line = html.Block("tr", {{"id", "enrollment-" + number}});
  {
    auto cell = html.Block("td", {{"class", "number"}});
    Link(html, EnrollmentUrl(request.competition, row.row), number, "open-" + number);
  }
  html.Element("td", {{"class", "name"}}, row.name);
  html.Element("td", row.group);
  html.Element("td", row.sex);
  html.Element("td", {{"class", "telephone"}}, row.telephone);
  html.Element("td", {{"class", "idcard"}}, row.idcard);
  html.Element("td", StampText(row.enrolled_id));
  html.Element("td", {{"class", "state"}}, EnrollmentStateName(row.state));
  html.Element("td", {{"class", "number"}}, row.fee_paid ? YuanText(*row.fee_paid) : "");
  auto cell = html.Block("td");
  const std::string form_id = "reveal-" + number;
  auto form = PostForm(html, request, "/competition/reveal", form_id);
  for (const auto& [name, value] : FilterValues(place.filter)) HiddenField(html, name, value);
  HiddenField(html, "row", number);
  if (place.older != 0) HiddenField(html, "older", std::to_string(place.older));
  if (place.newer != 0) HiddenField(html, "newer", std::to_string(place.newer));
  SubmitButton(html, form_id, "Show in full");
}

void Pager(Html& html, const EnrollmentFilter& filter, const EnrollmentPage& page,
           bool at_newest) {
  const auto url = [&filter](const char* cursor, uint64_t row) {
    std::vector<std::pair<std::string, std::string>> values = FilterValues(filter);
    if (row != 0) values.emplace_back(cursor, std::to_string(row));
    return PageUrl("/competition/enrollments", values);
  };
  auto pager = html.Block("p", {{"class", "pager"}, {"id", "pager"}});
  if (!at_newest) Link(html, url("", 0), "Newest", "pager-newest");
  if (page.newer != 0) Link(html, url("newer", page.newer), "Newer", "pager-newer");
  if (page.older != 0) Link(html, url("older", page.older), "Older", "pager-older");
}

}  // namespace

PageReply ShowEnrollments(PageRequest& request, const ConsoleContext&) {
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAwayPage(request);
  const std::optional<bool> exists = CompetitionExists(*database, request.competition);
  if (!exists) return DatabaseAwayPage(request);
  if (!*exists) return NotFoundPage(request);

  EnrollmentPageAsk ask;
  ask.filter = RequestedFilter(request);
  ask.older_than = RowNumberOf(request.query.Value("older"));
  ask.newer_than = ask.older_than == 0 ? RowNumberOf(request.query.Value("newer")) : 0;
  ask.rows = kDefaultPageRows;
  const std::optional<std::vector<std::string>> groups =
      GroupChoices(*database, request.competition, ask.filter.group);
  const std::optional<EnrollmentPage> page =
      groups ? ListEnrollments(*database, ask) : std::nullopt;
  const std::optional<uint64_t> count =
      page ? CountEnrollments(*database, ask.filter) : std::nullopt;
  if (!count) return DatabaseAwayPage(request);

  Html body;
  {
    auto where = body.Block("p");
    Link(body, PageUrl("/competition", {{"c", request.competition}}), "Overview",
         "back-overview");
  }
  FilterForm(body, ask.filter, *groups);
  const bool filtered = !ask.filter.group.empty() || ask.filter.state ||
                        ask.filter.search.find_first_not_of(" \t") != std::string::npos;
  const bool one = *count == 1;
  body.Element("p", {{"id", "enrollment-count"}},
               std::to_string(*count) + (one ? " enrollment" : " enrollments") +
                   (filtered ? (one ? " matches the filter." : " match the filter.") : "."));
  {
    auto exports = body.Block("p", {{"id", "exports"}});
    body.Text("Export these: ");
    Link(body, PageUrl("/competition/export.csv", FilterValues(ask.filter)), "CSV", "export-csv");
    body.Text(" · ");
    Link(body, PageUrl("/competition/export.xlsx", FilterValues(ask.filter)), "XLSX",
         "export-xlsx");
  }
  if (page->rows.empty()) {
    body.Element("p", {{"class", "muted"}, {"id", "no-enrollments"}},
                 filtered ? "No enrollment matches." : "No enrollment yet.");
  } else {
    auto table = body.Block("table", {{"id", "enrollments"}});
    {
      auto head = body.Block("tr");
      for (const char* title : {"Row", "Name", "Group", "Sex", "Telephone", "ID card",
                                "Enrolled at", "State", "Paid (yuan)", ""}) {
        body.Element("th", title);
      }
    }
    const ListPlace place{ask.filter, ask.older_than, ask.newer_than};
    for (const EnrollmentRow& row : page->rows) RowLine(body, request, place, row);
  }
  Pager(body, ask.filter, *page, ask.older_than == 0 && ask.newer_than == 0);
  body.Element("p", {{"class", "hint"}},
               "Telephone and ID-card numbers are masked. \"Show in full\" shows one row's "
               "numbers, and the audit log keeps who asked.");
  return PageWith(request, "Enrollments of " + request.competition, body);
}

}  // namespace ludora
