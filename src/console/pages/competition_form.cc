// The competition form.
#include "console/pages/competition_form.h"

#include "console/field_text.h"
#include "console/layout.h"

namespace ludora {

// Turns posted fields into a Competition, writes the same fields as a form, wraps that form in a
// page and sums a competition up in one line. The field names, group1 up to kGroupColumns among
// them, must agree between the reading and the writing side, or a value is silently read as empty.
// Reading only trims: an unknown list becomes kList, groups are read for kList alone, and checking
// the values is left to the caller. An empty old_name means a new competition throughout.
Competition CompetitionFromForm(const FormData& form) {
  Competition competition;
  competition.list = ListNamed(form.Value("list")).value_or(CatalogueList::kList);
  competition.name = TrimBlanks(form.Value("name"));
  competition.place = TrimBlanks(form.Value("place"));
  competition.date = TrimBlanks(form.Value("date"));
  competition.fee = TrimBlanks(form.Value("fee"));
  competition.remark = TrimBlanks(form.Value("remark"));
  competition.competitionid = TrimBlanks(form.Value("competitionid"));
  if (competition.list == CatalogueList::kList) {
    for (int i = 0; i < kGroupColumns; ++i) {
      competition.groups[i] = TrimBlanks(form.Value("group" + std::to_string(i + 1)));
    }
  }
  return competition;
}

// old_name, not competition.name, decides between creating and editing, because the name in
// competition may be one just typed in a refused rename.
void CompetitionDetailsForm(Html& html, const PageRequest& request, const ConsoleContext& context,
                            const Competition& competition, const std::string& old_name) {
  const bool creating = old_name.empty();
  auto form =
      PostForm(html, request, creating ? "/competitions/new" : "/competition/edit", "competition");
  HiddenField(html, "list", ListName(competition.list));
  // Carries the name the competition is stored under, separate from the editable name field, so
  // that a rename still finds its row.
  if (!creating) HiddenField(html, "c", old_name);
  TextField(html, "competition", "Name", "name", competition.name,
            FieldOptions().Required().Most(255).Hint(
                creating ? "" : "Kept while the competition has enrollments."));
  TextField(html, "competition", "Place", "place", competition.place, FieldOptions().Most(255));
  TextField(html, "competition", "Date", "date", competition.date,
            FieldOptions().Most(255).Placeholder("2026-09-15"));
  // The unit changes only the label; the fee is shown as it stands, without conversion.
  const bool fen = context.pay.catalogue_fee_unit == "fen";
  TextField(html, "competition", fen ? "Fee (fen)" : "Fee (yuan)", "fee", competition.fee,
            FieldOptions().Required().Most(64).Hint(
                "The price every enrollment pays (pay.fee_check \"catalogue\")."));
  TextArea(html, "competition", "Remark", "remark", competition.remark, 1000);
  TextField(html, "competition", "Competition id", "competitionid", competition.competitionid,
            FieldOptions().Required().Most(64).Hint(
                "How the mini-program asks for the groups: letters, digits, - and _."));
  // Matches CompetitionFromForm, which reads group fields for this list only.
  if (competition.list == CatalogueList::kList) {
    html.Element("h2", "Groups");
    html.Element(
        "p", {{"class", "hint"}},
        "Up to ten; a group that has enrollments stays. Places are set below, once saved.");
    auto groups = html.Block("div", {{"class", "groups"}});
    for (int i = 0; i < kGroupColumns; ++i) {
      const std::string number = std::to_string(i + 1);
      TextField(html, "competition", "Group " + number, "group" + number, competition.groups[i],
                FieldOptions().Most(255));
    }
  }
  SubmitButton(html, "competition", creating ? "Create the competition" : "Save the details");
}

PageReply CompetitionFormPage(const PageRequest& request, const ConsoleContext& context,
                              const Competition& competition, const std::string& old_name,
                              int status, std::string_view message) {
  Html body;
  if (!message.empty()) Notice(body, message, true);
  // The choice of list is offered only for a new competition. Following a link loads the form anew
  // for the other list, which decides whether it has group fields.
  if (old_name.empty()) {
    auto lists = body.Block("p", {{"id", "competition-lists"}});
    body.Text("In ");
    Link(body, "/competitions/new?list=list", "list (with groups)", "competition-in-list");
    body.Text(" or ");
    Link(body, "/competitions/new?list=list3", "list3 (the third mini-program, no groups)",
         "competition-in-list3");
    body.Text(": this one goes into " + std::string(ListName(competition.list)) + ".");
  }
  CompetitionDetailsForm(body, request, context, competition, old_name);
  return PageWith(request, old_name.empty() ? "New competition" : "Edit " + old_name, body, status);
}

std::string CompetitionSummary(const Competition& competition) {
  std::string summary = "place " + competition.place + ", date " + competition.date + ", fee " +
                        competition.fee + ", id " + competition.competitionid;
  const std::vector<std::string> groups = competition.NamedGroups();
  // Without groups the summary ends after the id, with no empty "groups" part.
  if (!groups.empty()) {
    summary += ", groups";
    for (size_t i = 0; i < groups.size(); ++i) summary += (i == 0 ? " " : ", ") + groups[i];
  }
  return summary;
}

}  // namespace ludora
