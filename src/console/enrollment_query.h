// The console's reading of a competition's enrollments: the state each row is in, the
// filter an organiser sets (group, state, search), one row with its payment record, and
// the statement that reads them, shared by the enrollment list and the exports so that an
// export holds exactly the rows the list shows.
//
// A row's state follows from its `payed` column and its payment record:
//   paid      `payed` is 'payed';
//   refunded  `payed` is 'refunded' (paid after its place had gone, or refunded by an
//             organiser): the record's refund state says how far the refund is;
//   lapsed    `payed` is 'lapsed': its place was given back unpaid, once its order was
//             closed (or never placed);
//   held      none of these, and its record holds places unpaid (`hold_until` set): it
//             keeps its place until the release round closes its order, also in the
//             moments between its hold's end and that round, as the group's count does;
//   unpaid    anything else: stored before places existed, in a group without a limit,
//             or without a trade number.
//
// Ownership: plain values. The functions are safe from any thread; the statements they
// build are run on a session the caller has borrowed on "sporters".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/db_session.h"

namespace ludora {

enum class EnrollmentState { kPaid, kHeld, kLapsed, kRefunded, kUnpaid };
inline constexpr EnrollmentState kEnrollmentStates[] = {
    EnrollmentState::kPaid, EnrollmentState::kHeld, EnrollmentState::kLapsed,
    EnrollmentState::kRefunded, EnrollmentState::kUnpaid};

// "paid", "held", "lapsed", "refunded", "unpaid": the words of the state filter.
const char* EnrollmentStateName(EnrollmentState state);
// The state named word (exactly as EnrollmentStateName writes it); nothing for another.
std::optional<EnrollmentState> ParseEnrollmentState(std::string_view word);

// Which of a competition's enrollments to show.
struct EnrollmentFilter {
  std::string competition{};  // required: compared as enrollments name it
  std::string group{};        // "" for every group
  std::optional<EnrollmentState> state{};  // nothing for every state
  // "" for all rows. Otherwise rows whose name, second person's name, telephones or ID
  // card contain it (as text compares: case does not count), or whose trade number is
  // it. Blanks around it do not count.
  std::string search{};
};

// The filter as one line for the audit log: "group=A state=paid search=138".
std::string DescribeFilter(const EnrollmentFilter& filter);

// One enrollment row and its payment record.
struct EnrollmentRow {
  uint64_t row = 0;  // `rowid`: the row's own number
  // The form's values as stored, in the table's order.
  std::string competition;
  std::string name;  // `sportername`
  std::string group;
  std::string telephone;
  std::string telephone2;
  std::string idcard;
  std::string openid;
  std::string laizi;  // where the participant comes from
  std::string biketype;
  std::string enrolled_id;  // `id`: the 17-digit local time of the enrollment
  std::string sex;
  std::string tshirt;
  std::string name2;
  std::string wifehusban;
  std::string remark;
  std::string trade_no;
  std::string payed;  // the column as it stands
  EnrollmentState state = EnrollmentState::kUnpaid;

  // The payment record; recorded is false, and all below empty, for a row without one.
  bool recorded = false;
  std::string appid;
  std::optional<int64_t> fee_ordered;  // fen
  std::optional<int64_t> fee_paid;     // fen, as WeChat Pay reported it
  std::string transaction_id;
  std::string time_end;      // WeChat Pay's payment time, yyyyMMddHHmmss
  std::string confirmed_by;  // "notify", "query", "word"; "" while unpaid
  std::string ordered_at;    // the database's local time, "yyyy-MM-dd HH:mm:ss"
  std::string confirmed_at;
  int places = 0;            // the places it takes in a limited group
  std::string hold_until;    // UTC; "" once paid or given back
  std::string refund_state;  // "" for none; "due", "failed", "accepted", "refunded", ...
  std::string refund_id;
  std::string refund_reason;  // an organiser's; "" for a late payment's own refund
  std::string refund_by;
  std::string refund_asked_at;
};

// The state of row e of `enrolllist` with its record p (LEFT JOIN `payment`) as SQL: the
// number of its EnrollmentState.
std::string EnrollmentStateSql();
// The statement's text up to its WHERE: every column EnrollmentRow holds, of `enrolllist`
// e and its record p. index, when given, is the one key of `enrolllist` the statement
// may read it by.
std::string EnrollmentSelect(std::string_view index = "");
// The key that reads filter's rows in `rowid` order from a given row on (the schema's keys
// of a competition's rows, of its groups' rows and of its rows by `payed`): told which
// one, the server reads a page as a range of it; left to choose, it may read every row of
// the competition before the page's first. "" when the server's own choice is best (held
// rows, which their records' key finds fastest).
std::string_view PageIndex(const EnrollmentFilter& filter);
// filter as the conditions after WHERE, its values appended to params; no value of the
// filter ever becomes statement text.
std::string FilterCondition(const EnrollmentFilter& filter, std::vector<std::string>& params);
// A row of a statement that begins with EnrollmentSelect().
EnrollmentRow ReadEnrollmentRow(const DbRow& row);

}  // namespace ludora
