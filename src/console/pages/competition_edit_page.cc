// One competition's edit page: its details (renaming refused while it has enrollments, a
// group with enrollments kept), each group's places (competition.places: how many a group
// takes; no row, no limit), and for an admin its deletion (refused while it has
// enrollments). The mini-programs read the tables as they are: a change is seen by the
// next request, a raised limit and a new fee on this server at once (and on the other
// nodes of a cluster within a second).
#include <charconv>

#include "console/catalogue.h"
#include "console/field_text.h"
#include "console/layout.h"
#include "console/page_table.h"
#include "console/pages/competition_form.h"

namespace ludora {
namespace {

// Serves the edit page and handles its three posts: details, places and deletion. Each post
// handler needs a database session and a list name it knows before it calls the one catalogue
// function that makes its change, and hands that call the audit entry too. A refused details or
// places post goes back through EditPage, which reads the competition and its places afresh and
// shows the message above the forms; a successful post redirects with a flash text. The places
// form and SavePlacesPage are tied only by the field names group1, places1 and so on and the row
// count, so both must change together.
constexpr long long kMostPlaces = 1000000;
// Blank rows the places form offers for groups of a list3 competition, which has no
// group columns: its limited groups are its groups.
constexpr int kNewGroupRows = 3;

// The text promises that nothing was changed, so it does not fit once a change has gone through:
// after a successful save, a failed read of the places only leaves the extra hints out of the
// flash text.
PageReply DatabaseAway(const PageRequest& request) {
  return ErrorPage(request, 503, "The database does not answer",
                   "The console cannot reach its database just now: nothing was changed.");
}

std::string EditUrl(const std::string& name, CatalogueList list) {
  return PageUrl("/competition/edit", {{"c", name}, {"list", ListName(list)}});
}

// The list the request names, or else the first that holds the competition.
std::optional<CatalogueList> ChosenList(PageRequest& request, PooledSession& database) {
  // A list named in the request wins without a look at whether it holds the competition; EditPage
  // finds that out when it reads it and answers kMissing with the not found page.
  if (const std::optional<CatalogueList> named = ListNamed(request.Value("list"))) return named;
  const std::optional<std::vector<CatalogueList>> lists = ListsOf(database, request.competition);
  if (!lists || lists->empty()) return std::nullopt;
  return lists->front();
}

// One row of the places form: a group and its limit.
struct PlacesRow {
  std::string group;
  std::string places;  // as typed, "" for no limit
  // Points into the vector given to PlacesRows, which must outlive the rows; null when the group
  // has no stored limit.
  const GroupPlaces* stored = nullptr;
  bool named = false;  // among the competition's groups (list), not typed in
};

// Merges the competition's groups with the stored limits. With groups A and B and limits A=30 and
// C=5, the rows are A "30" (named), B "" (named, nothing stored) and C "5" (stored, not named). A
// list3 competition gets three blank rows after these.
std::vector<PlacesRow> PlacesRows(const Competition& competition,
                                  const std::vector<GroupPlaces>& places) {
  std::vector<PlacesRow> rows;
  const auto stored = [&places](const std::string& group) -> const GroupPlaces* {
    for (const GroupPlaces& row : places) {
      if (row.group == group) return &row;
    }
    return nullptr;
  };
  // The competition's own groups come first and in their own order, whether or not they have a
  // limit.
  for (const std::string& group : competition.NamedGroups()) {
    const GroupPlaces* row = stored(group);
    rows.push_back({group, row ? std::to_string(row->places) : "", row, true});
  }
  // Limits of groups the competition does not (or no longer) list, and list3's groups.
  for (const GroupPlaces& row : places) {
    bool listed = false;
    // A group that already has a row is not added again, so its limit is offered for editing once.
    for (const PlacesRow& have : rows) listed = listed || have.group == row.group;
    if (!listed) rows.push_back({row.group, std::to_string(row.places), &row, false});
  }
  if (competition.list == CatalogueList::kList3) {
    // A blank row is neither named nor stored, which is how PlacesTable knows to offer a text
    // field for its group.
    for (int i = 0; i < kNewGroupRows; ++i) rows.push_back({});
  }
  return rows;
}

void PlacesTable(Html& html, const Competition& competition, const std::vector<PlacesRow>& rows) {
  auto table = html.Block("table", {{"id", "places"}});
  {
    auto head = html.Block("tr");
    html.Element("th", "Group");
    for (const char* title : {"Places", "Paid", "Held", "Free"}) {
      html.Element("th", {{"class", "number"}}, title);
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const PlacesRow& row = rows[i];
    // Numbers start at 1 and tie a row's group field to its places field; SavePlacesPage walks the
    // same numbers from 1 up to the posted row count.
    const std::string number = std::to_string(i + 1);
    auto line = html.Block("tr");
    {
      auto cell = html.Block("td");
      // A known group travels in a hidden field and is shown as plain text, so this form can
      // change its limit but not its name.
      if (row.named || row.stored != nullptr) {
        HiddenField(html, "group" + number, row.group);
        html.Text(row.group);
        // Only for a list competition: in list3 the groups come from the limits themselves, so the
        // remark would say nothing there.
        if (!row.named && competition.list == CatalogueList::kList) {
          html.Element("small", {{"class", "muted"}}, " (not among the groups)");
        }
      } else {
        html.Void("input", {{"type", "text"},
                            {"id", "places-group" + number},
                            {"name", "group" + number},
                            {"value", ""},
                            {"placeholder", "a new group"},
                            {"maxlength", "255"}});
      }
    }
    {
      auto cell = html.Block("td", {{"class", "number"}});
      // The bounds here only guide the browser; PlacesNumber applies the same range again when the
      // form comes back.
      html.Void("input", {{"type", "number"},
                          {"id", "places-places" + number},
                          {"name", "places" + number},
                          {"value", row.places},
                          {"min", "0"},
                          {"max", std::to_string(kMostPlaces)}});
    }
    const GroupPlaces* stored = row.stored;
    // Gives "-" for a group without a stored limit. The arguments are worked out before the call,
    // so each use below that reads stored must still test it for null itself.
    const auto figure = [stored](long long value) {
      return stored != nullptr ? std::to_string(value) : std::string("-");
    };
    html.Element("td", {{"class", "number"}}, figure(stored ? stored->paid : 0));
    // Held is what is taken but not paid: 12 taken and 9 paid give 3.
    html.Element("td", {{"class", "number"}}, figure(stored ? stored->taken - stored->paid : 0));
    // A limit may be set below what is already taken: 10 places with 12 taken would give -2, so
    // free stops at 0.
    html.Element("td", {{"class", "number"}},
                 figure(stored ? std::max(0LL, stored->places - stored->taken) : 0));
  }
}

void PlacesForm(Html& html, const PageRequest& request, const Competition& competition,
                const std::vector<PlacesRow>& rows) {
  html.Element("h2", {{"id", "places-title"}}, "Places");
  html.Element("p", {{"class", "hint"}},
               competition.list == CatalogueList::kList
                   ? "Leave every group empty for no limit. Once one group has places, every "
                     "group needs a number: a group without one takes no one (0 closes it)."
                   : "The groups of a list3 competition are the ones named here; with none, it "
                     "takes anyone in any group.");
  // Only a list competition can get here, since list3 always brings its blank rows.
  if (rows.empty()) {
    html.Element("p", {{"class", "muted"}}, "The competition has no groups yet.");
    return;
  }
  auto form = PostForm(html, request, "/competition/places", "places");
  HiddenField(html, "c", competition.name);
  HiddenField(html, "list", ListName(competition.list));
  // SavePlacesPage learns from this count how many numbered rows to read, so it must match the
  // rows PlacesTable writes.
  HiddenField(html, "rows", std::to_string(rows.size()));
  PlacesTable(html, competition, rows);
  SubmitButton(html, "places", "Save the places");
}

// Builds the whole page for a first visit as well as for a refused post, with the status and
// message of the caller. typed holds the details as posted, so that a refusal does not lose what
// was entered; null shows the stored ones. If the competition has gone or the database fails here,
// that reply replaces the caller's message.
PageReply EditPage(PageRequest& request, const ConsoleContext& context, PooledSession& database,
                   CatalogueList list, int status, std::string_view message,
                   const Competition* typed = nullptr) {
  Competition competition;
  const CatalogueResult read = ReadCompetition(database, list, request.competition, &competition);
  if (read == CatalogueResult::kMissing) return NotFoundPage(request);
  if (read != CatalogueResult::kDone) return DatabaseAway(request);
  const std::optional<std::vector<GroupPlaces>> places =
      PlacesOfCompetition(database, competition.name);
  if (!places) return DatabaseAway(request);

  Html body;
  if (!message.empty()) Notice(body, message, true);
  {
    auto where = body.Block("p");
    Link(body, PageUrl("/competition", {{"c", competition.name}, {"list", ListName(list)}}),
         "Overview", "edit-overview");
    body.Text(" · in " + std::string(ListName(list)));
  }
  if (competition.rows > 1) {
    Notice(body,
           std::to_string(competition.rows) + " rows of " + std::string(ListName(list)) +
               " have this name: saving writes the same details into all of them.",
           true);
  }
  // Only the details fields show typed. The name passed last is the stored one, so after a refused
  // rename the form still says which competition it edits, and the places and delete forms use the
  // stored name as well.
  CompetitionDetailsForm(body, request, context, typed != nullptr ? *typed : competition,
                         competition.name);
  PlacesForm(body, request, competition, PlacesRows(competition, *places));
  // Only an admin sees the delete form.
  if (request.IsAdmin()) {
    body.Element("h2", "Delete");
    auto form = PostForm(body, request, "/competition/delete", "delete");
    HiddenField(body, "c", competition.name);
    HiddenField(body, "list", ListName(list));
    body.Element("p", {{"class", "hint"}},
                 "Refused while it has enrollments. Its places go with it.");
    SubmitButton(body, "delete", "Delete this competition", {}, true);
  }
  return PageWith(request, competition.name, body, status);
}

// Reads a whole number from 0 to kMostPlaces, or gives nullopt. from_chars skips no blanks and
// takes no plus sign, so " 5" and "+5" fail and callers trim first. It stops at the first
// character that does not fit, so "12a" is caught by comparing end with the end of the text; an
// empty or overflowing text is caught by error.
std::optional<long long> PlacesNumber(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > kMostPlaces) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

PageReply ShowCompetitionEdit(PageRequest& request, const ConsoleContext& context) {
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAway(request);
  const std::optional<CatalogueList> list = ChosenList(request, *database);
  if (!list) return NotFoundPage(request);
  return EditPage(request, context, *database, *list, 200, "");
}

// Saves the details, perhaps under a new name. Every refusal renders the page again with the
// posted competition instead of redirecting, which would lose what was typed.
PageReply SaveCompetitionPage(PageRequest& request, const ConsoleContext& context) {
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAway(request);
  const std::optional<CatalogueList> list = ListNamed(request.form.Value("list"));
  if (!list) return NotFoundPage(request);
  Competition competition = CompetitionFromForm(request.form);
  competition.list = *list;
  // The fee is checked against the configured unit, and any problem ends the request before the
  // catalogue is touched.
  const std::string problem = CompetitionProblem(competition, context.pay.catalogue_fee_unit);
  if (!problem.empty())
    return EditPage(request, context, *database, *list, 400, problem, &competition);

  const std::string& old_name = request.competition;
  std::string detail = CompetitionSummary(competition);
  // The audit entry is filed under the new name, so a rename puts the old one into its detail:
  // "renamed from X; place ...".
  if (competition.name != old_name) detail = "renamed from " + old_name + "; " + detail;
  std::string group;
  // group is filled for kGroupInUse, where the message names the group that has to stay.
  const CatalogueResult saved = SaveCompetition(
      *database, old_name, competition, &group,
      request.AuditOf("competition-edit", competition.name, std::string(ListName(*list)), detail));
  switch (saved) {
    case CatalogueResult::kDone:
      break;
    case CatalogueResult::kMissing:
      return NotFoundPage(request);
    case CatalogueResult::kNameTaken:
      return EditPage(request, context, *database, *list, 409,
                      std::string(ListName(*list)) + " already has a competition called " +
                          competition.name + ": nothing was changed.",
                      &competition);
    case CatalogueResult::kHasEnrollments:
      return EditPage(request, context, *database, *list, 409,
                      old_name +
                          " has enrollments, which name it: it keeps its name. Nothing "
                          "was changed.",
                      &competition);
    case CatalogueResult::kGroupInUse:
      return EditPage(request, context, *database, *list, 409,
                      "The group " + group +
                          " has enrollments: it stays among the groups. "
                          "Nothing was changed.",
                      &competition);
    default:
      return DatabaseAway(request);
  }
  std::string flash = "Saved.";
  // The save is already done, so a failed read here only drops the hints. The lookup uses the new
  // name, since a rename may just have happened.
  const std::optional<std::vector<GroupPlaces>> places =
      PlacesOfCompetition(*database, competition.name);
  // Without any limit every group is open and there is nothing to warn about. With a limit on A
  // only and groups A and B saved, B takes no one until it gets a number, so the flash text names
  // B.
  if (places && !places->empty()) {
    for (const std::string& named : competition.NamedGroups()) {
      bool limited = false;
      for (const GroupPlaces& row : *places) limited = limited || row.group == named;
      if (!limited) {
        flash += " The group " + named + " has no places yet, so it takes no one: set its places.";
      }
    }
  }
  // Uses the name just saved, because after a rename the old one no longer leads to this
  // competition.
  return Redirect(EditUrl(competition.name, *list), flash);
}

// Reads all rows into changes first and stores them with one call at the end, so a bad row 3 also
// keeps rows 1 and 2 from being stored. The competition is read beforehand because its stored
// groups decide whether limited and unlimited groups are mixed.
PageReply SavePlacesPage(PageRequest& request, const ConsoleContext& context) {
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAway(request);
  const std::optional<CatalogueList> list = ListNamed(request.form.Value("list"));
  if (!list) return NotFoundPage(request);
  Competition competition;
  const CatalogueResult read = ReadCompetition(*database, *list, request.competition, &competition);
  if (read == CatalogueResult::kMissing) return NotFoundPage(request);
  if (read != CatalogueResult::kDone) return DatabaseAway(request);

  const std::optional<long long> rows = PlacesNumber(request.form.Value("rows"));
  std::vector<PlacesChange> changes;
  std::string detail;
  // A form has a row per group; more than this is no form of this page.
  const long long most_rows = std::min(rows.value_or(0), 1000LL);
  for (long long i = 1; i <= most_rows; ++i) {
    const std::string number = std::to_string(i);
    const std::string group = TrimBlanks(request.form.Value("group" + number));
    const std::string typed = TrimBlanks(request.form.Value("places" + number));
    // A row with neither group nor number is an unused blank row and is skipped; a number without
    // a group is refused, since nothing says what it limits.
    if (group.empty()) {
      if (typed.empty()) continue;
      return EditPage(request, context, *database, *list, 400,
                      "Row " + number + " of the places: name its group.");
    }
    const std::string problem = FieldProblem("Group", group, 255, true);
    if (!problem.empty()) return EditPage(request, context, *database, *list, 400, problem);
    // nullopt stands for no limit and differs from 0, which closes the group.
    PlacesChange change{group, std::nullopt};
    if (!typed.empty()) {
      change.places = PlacesNumber(typed);
      if (!change.places) {
        return EditPage(request, context, *database, *list, 400,
                        "Places of " + group + ": a whole number from 0 to " +
                            std::to_string(kMostPlaces) + ", or empty for no limit.");
      }
    }
    // Builds the audit detail along with the changes, such as "A 30, B no limit".
    detail += (detail.empty() ? "" : ", ") + group + " " +
              (change.places ? std::to_string(*change.places) : std::string("no limit"));
    changes.push_back(std::move(change));
  }
  // A limited competition takes no one in a group without places: mixing limited and
  // unlimited groups would close the unlimited ones unseen.
  const std::vector<std::string> named = competition.NamedGroups();
  bool any_limited = false;
  for (const PlacesChange& change : changes) any_limited = any_limited || change.places.has_value();
  if (any_limited) {
    // With groups A and B, A=30 and B left empty is refused and B is named. A group the
    // competition does not list may be left empty beside limited ones, so an old limit can still
    // be removed.
    for (const PlacesChange& change : changes) {
      const bool among = std::find(named.begin(), named.end(), change.group) != named.end();
      if (among && !change.places) {
        return EditPage(request, context, *database, *list, 400,
                        "The group " + change.group +
                            " has no number of places while others have: give every group its "
                            "places (0 closes a group), or leave them all empty for no limit.");
      }
    }
  }
  std::string group;
  switch (SetCompetitionPlaces(
      *database, competition.name, changes, &group,
      request.AuditOf("places-set", competition.name, std::string(ListName(*list)), detail))) {
    case CatalogueResult::kDone:
      break;
    // A group with places taken cannot go back to no limit; group holds its name for the message.
    case CatalogueResult::kPlacesHeld:
      return EditPage(request, context, *database, *list, 409,
                      "Places are taken in the group " + group +
                          ": it keeps a limit (set it lower instead). Nothing was changed.");
    default:
      return DatabaseAway(request);
  }
  std::string flash = "Places saved.";
  const std::optional<std::vector<GroupPlaces>> places =
      PlacesOfCompetition(*database, competition.name);
  // A failed read counts as no rows, since the places are already saved. A limit below what is
  // taken is allowed: 10 places with 12 taken only adds this warning to the flash text.
  for (const GroupPlaces& row : places.value_or(std::vector<GroupPlaces>{})) {
    if (row.taken > row.places) {
      flash += " The group " + row.group + " has more places taken (" + std::to_string(row.taken) +
               ") than it now has: it takes no newcomers, and "
               "nobody loses a place.";
    }
  }
  return Redirect(EditUrl(competition.name, *list), flash);
}

PageReply DeleteCompetitionPage(PageRequest& request, const ConsoleContext&) {
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAway(request);
  const std::optional<CatalogueList> list = ListNamed(request.form.Value("list"));
  if (!list) return NotFoundPage(request);
  const std::string name = request.form.Value("c");
  // The catalogue call itself reports whether enrollments stand in the way, so there is no
  // separate check before it that could be out of date by the time of the deletion.
  switch (RemoveCompetition(
      *database, *list, name,
      request.AuditOf("competition-delete", name, std::string(ListName(*list))))) {
    case CatalogueResult::kDone:
      return Redirect("/competitions",
                      "Deleted " + name + " from " + std::string(ListName(*list)) + ".");
    case CatalogueResult::kMissing:
      return NotFoundPage(request);
    case CatalogueResult::kHasEnrollments:
      // The competition still exists, so the refusal leads back to its edit page; after a deletion
      // that page is gone, and the redirect goes to the list of competitions instead.
      return Redirect(EditUrl(name, *list), name + " has enrollments: it cannot be deleted.", true);
    default:
      return DatabaseAway(request);
  }
}

}  // namespace ludora
