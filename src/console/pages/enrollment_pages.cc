// The enrollment pages' shared reading of the request.
#include "console/pages/enrollment_pages.h"

#include <charconv>

#include "console/enrollment_list.h"
#include "console/html.h"
#include "console/layout.h"

namespace ludora {

// Takes the competition from `request.competition`, not from a parameter of its own, so the filter
// cannot name a different one from the rest of the request.
EnrollmentFilter RequestedFilter(const PageRequest& request) {
  EnrollmentFilter filter;
  filter.competition = request.competition;
  filter.group = request.Value("group");
  filter.state = ParseEnrollmentState(request.Value("state"));
  filter.search = request.Value("search");
  return filter;
}

// Undoes RequestedFilter: with only a state set, the result is "c" and "state", and unset parts
// add nothing to the link.
std::vector<std::pair<std::string, std::string>> FilterValues(const EnrollmentFilter& filter) {
  std::vector<std::pair<std::string, std::string>> values{{"c", filter.competition}};
  if (!filter.group.empty()) values.emplace_back("group", filter.group);
  if (filter.state) values.emplace_back("state", EnrollmentStateName(*filter.state));
  if (!filter.search.empty()) values.emplace_back("search", filter.search);
  return values;
}

// Accepts the text only if from_chars consumes all of it. "12" gives 12; "12x", "+5", " 5" and a
// number too large for 64 bits give 0, which callers treat as no row.
uint64_t RowNumberOf(std::string_view text) {
  uint64_t row = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), row);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return row;
}

std::optional<EnrollmentRow> FindRow(PageRequest& request, uint64_t number, PageReply* refusal) {
  PooledSession* database = request.Database();
  // Two levels: the outer optional is empty when the database failed, the inner when there is no
  // such row. Number 0 builds a filled outer with an empty inner, so it becomes a 404 without a
  // query.
  const std::optional<std::optional<EnrollmentRow>> row =
      database == nullptr ? std::nullopt
      : number == 0       ? std::optional<std::optional<EnrollmentRow>>(std::in_place)
                          : FindEnrollment(*database, request.competition, number);
  if (!row) {
    *refusal = DatabaseAwayPage(request);
    return std::nullopt;
  }
  // `*refusal` is left untouched when the row was found.
  if (!*row) *refusal = NotFoundPage(request);
  return *row;
}

std::string EnrollmentUrl(const std::string& competition, uint64_t row) {
  return PageUrl("/competition/enrollment", {{"c", competition}, {"row", std::to_string(row)}});
}

PageReply DatabaseAwayPage(const PageRequest& request) {
  return ErrorPage(request, 503, "The database does not answer",
                   "The console cannot reach its database just now: nothing was done. Try "
                   "again in a moment.");
}

}  // namespace ludora
