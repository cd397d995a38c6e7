// The statement behind the enrollment list and the exports: the columns, the state as
// SQL, and the filter's conditions with every value bound.
#include "console/enrollment_query.h"

#include <charconv>

namespace ludora {
namespace {

// Not paid, refunded or lapsed: held or unpaid, as the record says.
constexpr const char* kOpen = "(e.`payed` IS NULL OR e.`payed` NOT IN ('payed','lapsed','refunded'))";
// Its record holds places unpaid. IS NULL and IS NOT NULL are never NULL themselves, so a
// row without a record is simply not held.
constexpr const char* kHolding = "(p.`hold_until` IS NOT NULL AND p.`confirmed_by` IS NULL)";

}  // namespace

// The numbers are those of EnrollmentState in its declared order, so that enum and these literals
// must change together. The first branch that fits wins: a row marked 'payed' gives 0 even while
// its record has hold_until set. A NULL `payed` fits none of the comparisons and goes on to the
// hold test, giving 1 or 4.
std::string EnrollmentStateSql() {
  return std::string("CASE WHEN e.`payed` = 'payed' THEN 0 WHEN e.`payed` = 'refunded' THEN 3 "
                     "WHEN e.`payed` = 'lapsed' THEN 2 WHEN ") +
         kHolding + " THEN 1 ELSE 4 END";
}

namespace {

// The whole text has to be a number that fits int64_t: "120" gives 120, while "120.5", "12a", an
// overflowing value, an empty text and NULL all give nothing, so callers choose their own
// fallback.
std::optional<int64_t> Number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // A character that is not blank was found above, so the search from the end finds one too.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// text as a LIKE pattern that finds it anywhere, its own "%" and "_" matched as themselves
// ("!" escapes them; the statement says so, whatever the server's SQL mode).
std::string ContainsPattern(const std::string& text) {
  std::string pattern = "%";
  for (char ch : text) {
    // "50%_a!" becomes "%50!%!_a!!%". The escape sign is escaped as well, or a "!" typed by the
    // organiser would swallow the character after it.
    if (ch == '!' || ch == '%' || ch == '_') pattern += '!';
    pattern += ch;
  }
  return pattern + "%";
}

}  // namespace

const char* EnrollmentStateName(EnrollmentState state) {
  switch (state) {
    case EnrollmentState::kPaid: return "paid";
    case EnrollmentState::kHeld: return "held";
    case EnrollmentState::kLapsed: return "lapsed";
    case EnrollmentState::kRefunded: return "refunded";
    case EnrollmentState::kUnpaid: return "unpaid";
  }
  return "";
}

std::optional<EnrollmentState> ParseEnrollmentState(std::string_view word) {
  // Names come from EnrollmentStateName alone, so the two directions cannot drift apart. Case
  // counts: "Paid" gives nothing, and so does "".
  for (EnrollmentState state : kEnrollmentStates) {
    if (word == EnrollmentStateName(state)) return state;
  }
  return std::nullopt;
}

std::string DescribeFilter(const EnrollmentFilter& filter) {
  std::string text;
  // Parts that are empty are left out, and the blank goes only between parts. With no group, state
  // or search the result is "all". The search is trimmed as FilterCondition trims it, so the line
  // shows what was really looked for.
  const auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    text += (text.empty() ? "" : " ") + std::string(key) + "=" + value;
  };
  add("group", filter.group);
  add("state", filter.state ? EnrollmentStateName(*filter.state) : "");
  add("search", Trimmed(filter.search));
  return text.empty() ? "all" : text;
}

// A group is tested first, so a group together with a state still reads by the group's key. Paid,
// lapsed and refunded each fix `payed` to one value, which lets competition_payed_row keep `rowid`
// order. Unpaid covers NULL and every other value of `payed`, not one value, so it takes the
// competition's key and filters as it reads.
std::string_view PageIndex(const EnrollmentFilter& filter) {
  if (!filter.group.empty()) return "competition_group_row";
  if (!filter.state || *filter.state == EnrollmentState::kUnpaid) return "competition_row";
  if (*filter.state == EnrollmentState::kHeld) return "";
  return "competition_payed_row";
}

// ReadEnrollmentRow takes the columns by position, 0 for `rowid` to 34 for `refund_asked_at`, so a
// column added or moved here must be moved there too. The LEFT JOIN keeps rows without a payment
// record, their p columns NULL. index becomes statement text, so it has to be a key's name from
// the code, as PageIndex returns it.
std::string EnrollmentSelect(std::string_view index) {
  const std::string hint =
      index.empty() ? std::string() : " FORCE INDEX (`" + std::string(index) + "`)";
  return "SELECT e.`rowid`, e.`competitionname`, e.`sportername`, e.`enrollgroup`, "
         "e.`enrolltelephone`, e.`telephone2`, e.`idcard`, e.`openid`, e.`laizi`, "
         "e.`biketype`, e.`id`, e.`sex`, e.`TShirt`, e.`name2`, e.`wifehusban`, e.`remark`, "
         "e.`TradeNo`, e.`payed`, " + EnrollmentStateSql() + ", "
         "p.`TradeNo` IS NOT NULL, p.`appid`, p.`fee_ordered`, p.`fee_paid`, "
         "p.`transaction_id`, p.`time_end`, p.`confirmed_by`, p.`ordered_at`, "
         "p.`confirmed_at`, p.`places`, p.`hold_until`, p.`refund_state`, p.`refund_id`, "
         "p.`refund_reason`, p.`refund_by`, p.`refund_asked_at` "
         "FROM `enrolllist` e" + hint + " LEFT JOIN `payment` p ON p.`TradeNo` = e.`TradeNo`";
}

// Each "?" and its value are added in the same order, since binding goes by position. Group "A"
// with search "138" appends the competition, "A", "%138%" five times and "138": eight values.
// Values already in params stay in front, so their placeholders must come earlier in the
// statement.
std::string FilterCondition(const EnrollmentFilter& filter, std::vector<std::string>& params) {
  std::string where = "e.`competitionname` = ?";
  params.push_back(filter.competition);
  if (!filter.group.empty()) {
    where += " AND e.`enrollgroup` = ?";
    params.push_back(filter.group);
  }
  if (filter.state) {
    switch (*filter.state) {
      case EnrollmentState::kPaid: where += " AND e.`payed` = 'payed'"; break;
      case EnrollmentState::kRefunded: where += " AND e.`payed` = 'refunded'"; break;
      case EnrollmentState::kLapsed: where += " AND e.`payed` = 'lapsed'"; break;
      // Held and unpaid share the rows that kOpen lets through, divided by kHolding, just as the
      // CASE in EnrollmentStateSql divides them; change one and the filter no longer agrees with
      // the state shown.
      case EnrollmentState::kHeld:
        where += std::string(" AND ") + kOpen + " AND " + kHolding;
        break;
      case EnrollmentState::kUnpaid:
        where += std::string(" AND ") + kOpen + " AND NOT " + kHolding;
        break;
    }
  }
  const std::string search = Trimmed(filter.search);
  if (!search.empty()) {
    const std::string pattern = ContainsPattern(search);
    where += " AND (e.`sportername` LIKE ? ESCAPE '!' OR e.`name2` LIKE ? ESCAPE '!' "
             "OR e.`enrolltelephone` LIKE ? ESCAPE '!' OR e.`telephone2` LIKE ? ESCAPE '!' "
             "OR e.`idcard` LIKE ? ESCAPE '!' OR e.`TradeNo` = ?)";
    for (int i = 0; i < 5; ++i) params.push_back(pattern);
    // The trade number is compared whole, so it takes the trimmed search itself and not the
    // pattern.
    params.push_back(search);
  }
  return where;
}

EnrollmentRow ReadEnrollmentRow(const DbRow& row) {
  EnrollmentRow out;
  out.row = static_cast<uint64_t>(Number(row.empty() ? std::nullopt : row[0]).value_or(0));
  // Seventeen texts for columns 1 to 17, in the order of EnrollmentSelect.
  std::string* const form[] = {
      &out.competition, &out.name,        &out.group,  &out.telephone, &out.telephone2,
      &out.idcard,      &out.openid,      &out.laizi,  &out.biketype,  &out.enrolled_id,
      &out.sex,         &out.tshirt,      &out.name2,  &out.wifehusban, &out.remark,
      &out.trade_no,    &out.payed,
  };
  size_t column = 1;
  for (std::string* value : form) *value = ColumnText(row, column++);
  // Column 18 is the CASE of EnrollmentStateSql. If it is absent or unreadable, 4 stands in, which
  // is kUnpaid; a number that matches no known state leaves the field's default, also kUnpaid.
  const int64_t state = Number(row.size() > 18 ? row[18] : std::nullopt).value_or(4);
  for (EnrollmentState known : kEnrollmentStates) {
    if (static_cast<int64_t>(known) == state) out.state = known;
  }
  out.recorded = ColumnText(row, 19) == "1";
  out.appid = ColumnText(row, 20);
  // The fees stay empty when NULL, so an amount not known is kept apart from an amount of 0.
  out.fee_ordered = Number(row.size() > 21 ? row[21] : std::nullopt);
  out.fee_paid = Number(row.size() > 22 ? row[22] : std::nullopt);
  std::string* const record[] = {&out.transaction_id, &out.time_end, &out.confirmed_by,
                                 &out.ordered_at, &out.confirmed_at};
  // Columns 21, 22 and 28 are numbers read on their own, so the texts resume at 23 and again at
  // 29.
  column = 23;
  for (std::string* value : record) *value = ColumnText(row, column++);
  out.places = static_cast<int>(Number(row.size() > 28 ? row[28] : std::nullopt).value_or(0));
  std::string* const refund[] = {&out.hold_until, &out.refund_state, &out.refund_id,
                                 &out.refund_reason, &out.refund_by, &out.refund_asked_at};
  column = 29;
  for (std::string* value : refund) *value = ColumnText(row, column++);
  return out;
}

}  // namespace ludora
