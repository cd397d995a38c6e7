// What the pages of a competition's enrollments share (the list, one enrollment, its
// refund, the exports): the filter as the list's form and links carry it, so that an
// export holds what the list showed, and a row's number as a link or form gives it. A
// name that no catalogue list holds is no competition, whatever its rows: its pages are
// 404 (CompetitionExists, console/accounts.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/accounts.h"
#include "console/console_context.h"
#include "console/enrollment_query.h"
#include "console/page.h"

namespace ludora {

// The filter of request.competition the request asks for with "group", "state" (a word
// of EnrollmentStateName; any other is every state) and "search", from its form or its
// query.
EnrollmentFilter RequestedFilter(const PageRequest& request);

// "c" and the filter's values that are set, for a link or the hidden fields of a form
// that leads back to the same rows.
std::vector<std::pair<std::string, std::string>> FilterValues(const EnrollmentFilter& filter);

// A row number as "row", "older" or "newer" give it: 0 for none, and for anything that is
// not a number of digits alone.
uint64_t RowNumberOf(std::string_view text);

// Row number of request.competition, its numbers masked (FindEnrollment); nothing, with
// the page to answer instead in *refusal, when there is no such row (404: number 0, a row
// of another competition) or the database failed (503).
std::optional<EnrollmentRow> FindRow(PageRequest& request, uint64_t number, PageReply* refusal);

// The link to one enrollment's page.
std::string EnrollmentUrl(const std::string& competition, uint64_t row);

// The page of a database that does not answer (503); what it says of changes is true of
// every page here: nothing was done.
PageReply DatabaseAwayPage(const PageRequest& request);

}  // namespace ludora
