// The form of one competition's details, shared by the page that creates one and the
// page that edits one: its fields, reading them back, and a line that sums them up for
// the audit log.
#pragma once

#include <string>
#include <string_view>

#include "console/catalogue.h"
#include "console/console_context.h"
#include "console/form_data.h"
#include "console/html.h"
#include "console/page.h"

namespace ludora {

// The competition a posted form describes (its list from the form's "list"), its texts
// without the blanks around them.
Competition CompetitionFromForm(const FormData& form);

// The page with the form for competition: a new one (old_name "", posted to
// /competitions/new) or the one called old_name (posted to /competition/edit), with
// message above it when one is given (an error, with status).
PageReply CompetitionFormPage(const PageRequest& request, const ConsoleContext& context,
                              const Competition& competition, const std::string& old_name,
                              int status, std::string_view message);

// Writes the details form of competition into html (also used inside the edit page).
void CompetitionDetailsForm(Html& html, const PageRequest& request, const ConsoleContext& context,
                            const Competition& competition, const std::string& old_name);

// "place 兰州, date 2024-09-15, fee 100, id 1001, groups A, B": for the audit log.
std::string CompetitionSummary(const Competition& competition);

}  // namespace ludora
