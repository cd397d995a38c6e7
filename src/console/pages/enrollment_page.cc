// One enrollment's page: every field of its form, telephone and ID-card numbers masked,
// and its payment record (the fee ordered and paid, WeChat Pay's transaction and time,
// what confirmed it, the refund's state and reason); the way to its refund while it is
// paid, or why there is none. "Show in full" (a POST with the form token, from here or
// from the list) writes its audit entry first and only then shows the same page with the
// numbers in full; an entry the log does not take shows nothing.
#include "console/enrollment_export.h"
#include "console/enrollment_list.h"
#include "console/layout.h"
#include "console/organiser_refund.h"
#include "console/pages/enrollment_pages.h"

namespace ludora {
namespace {

// What the record's words mean to an organiser.
std::string ConfirmedByText(const std::string& word) {
  // Known words keep their own name in front of the explanation, and a word not listed here is
  // shown as it is stored.
  if (word == "notify") return "notify: WeChat Pay's payment notification";
  if (word == "query") return "query: the server's order query";
  if (word == "word") return "word: the mini-program's confirmation";
  return word;
}

// An empty state means no refund was asked for. The last line takes every word not matched above
// it and tells the organiser to pay the money back by hand, so a new state that does not mean that
// needs its own line before it.
std::string RefundStateText(const std::string& state) {
  if (state.empty()) return "none";
  if (state == "due") return "due: to be asked of WeChat Pay";
  if (state == "failed") return "failed: WeChat Pay did not take it yet; it is asked again";
  if (state == "accepted") return "accepted: WeChat Pay took it, the money is on its way back";
  if (state == "refunded") return "refunded: the money is back with the payer";
  return state + ": WeChat Pay could not pay it back; pay it back in the merchant platform";
}

// Keeps an amount that was not recorded apart from a fee of zero: the first gives an empty cell.
// Amounts are held in fen, a hundredth of a yuan, so 12000 stands for 120 yuan.
std::string Fen(const std::optional<int64_t>& fen) { return fen ? YuanText(*fen) : ""; }

// Turns a stored UTC time into local time; text that does not parse is shown unchanged.
std::string UtcShown(const std::string& utc) {
  const std::optional<ConsoleTime> at = FromUtcText(utc);
  return at ? LocalTimeText(*at) : utc;
}

// A table of label and value, each value's cell "PREFIX-KEY".
struct Line {
  // Ends the cell's id: prefix "field" and key "telephone" make "field-telephone". Keys must
  // differ within a table, or two cells would share an id.
  const char* key;
  const char* label;
  std::string value;
};
// Writes one row per line in the order given. An empty value still gets its row, so the layout is
// the same for each enrollment.
void LinesTable(Html& html, std::string_view id, std::string_view prefix,
                const std::vector<Line>& lines) {
  auto table = html.Block("table", {{"id", id}});
  for (const Line& line : lines) {
    auto row = html.Block("tr");
    html.Element("th", line.label);
    html.Element("td", {{"id", std::string(prefix) + "-" + line.key}}, line.value);
  }
}

// Prints the values just as `row` holds them. Whether the numbers are masked was settled by
// whoever fetched the row, FindRow or RevealEnrollment, so this table needs no flag for it.
void FormTable(Html& html, const EnrollmentRow& row) {
  html.Element("h2", "The form");
  LinesTable(html, "enrollment-fields", "field",
             {{"row", "Row", std::to_string(row.row)},
              {"competition", "Competition", row.competition},
              {"name", "Name", row.name},
              {"group", "Group", row.group},
              {"sex", "Sex", row.sex},
              {"telephone", "Telephone", row.telephone},
              {"telephone2", "Telephone 2", row.telephone2},
              {"idcard", "ID card", row.idcard},
              {"from", "From", row.laizi},
              {"biketype", "Bike type", row.biketype},
              {"tshirt", "T-shirt", row.tshirt},
              {"name2", "Second person", row.name2},
              {"relation", "Relation", row.wifehusban},
              {"remark", "Remark", row.remark},
              {"enrolled", "Enrolled at", StampText(row.enrolled_id)},
              {"trade-no", "Trade number", row.trade_no}});
}

// Shows the state for each enrollment, but the detailed table only where a payment record exists.
void PaymentTable(Html& html, const EnrollmentRow& row) {
  html.Element("h2", "Payment");
  html.Element("p", {{"id", "payment-state"}, {"class", "state"}},
               std::string("State: ") + EnrollmentStateName(row.state));
  // The trade number tells the two reasons apart: without one there is no payment to record, with
  // one the enrollment is older than the records.
  if (!row.recorded) {
    html.Element("p", {{"class", "muted"}, {"id", "no-payment-record"}},
                 row.trade_no.empty()
                     ? "No payment record: the enrollment has no trade number."
                     : "No payment record: it was stored before records were kept.");
    return;
  }
  LinesTable(html, "enrollment-payment", "payment",
             {{"fee-ordered", "Fee ordered (yuan)", Fen(row.fee_ordered)},
              {"fee-paid", "Fee paid (yuan)", Fen(row.fee_paid)},
              {"transaction-id", "Transaction id", row.transaction_id},
              {"paid-at", "Paid at (WeChat Pay)", StampText(row.time_end)},
              {"confirmed-by", "Confirmed by", ConfirmedByText(row.confirmed_by)},
              {"ordered-at", "Ordered at", row.ordered_at},
              {"confirmed-at", "Confirmed at", row.confirmed_at},
              {"places", "Places it takes", std::to_string(row.places)},
              {"hold-until", "Held until", UtcShown(row.hold_until)},
              {"refund-state", "Refund", RefundStateText(row.refund_state)},
              {"refund-reason", "Refund reason", row.refund_reason},
              {"refund-by", "Refund asked by", row.refund_by},
              {"refund-asked-at", "Refund asked at", row.refund_asked_at}});
}

// Offers the refund only for a paid enrollment, and says nothing at all in any other state. This
// page only links to the refund's own page and refunds nothing itself.
void RefundSection(Html& html, const PageRequest& request, const ConsoleContext& context,
                   const EnrollmentRow& row) {
  if (row.state != EnrollmentState::kPaid) return;
  html.Element("h2", "Refund");
  // Without a merchant client certificate the organiser gets the reason and the other way to
  // refund, instead of a link that could not lead to a refund.
  if (!RefundsCanBeMade(context.wechat_pay)) {
    html.Element("p", {{"class", "error"}, {"id", "refund-unavailable"}},
                 "Refunds cannot be made from the console: no merchant client certificate is "
                 "configured (pay.client_cert_file, pay.client_key_file). Refund it in the "
                 "merchant platform instead.");
    return;
  }
  auto line = html.Block("p");
  Link(html,
       PageUrl("/competition/refund", {{"c", request.competition}, {"row", std::to_string(row.row)}}),
       "Refund this enrollment in full…", "refund-link");
}

// The page of row, masked or in full, its way back to the list's filter and page when
// the request carries them (a "show in full" from the list).
PageReply RowPage(const PageRequest& request, const ConsoleContext& context,
                         const EnrollmentRow& row, bool in_full) {
  Html body;
  {
    const EnrollmentFilter filter = RequestedFilter(request);
    // Starts from the filter and adds the list's position, so that the link returns to the same
    // page of the same rows.
    std::vector<std::pair<std::string, std::string>> back = FilterValues(filter);
    for (const char* cursor : {"older", "newer"}) {
      // A cursor that is missing or not a plain number comes back as 0 and is dropped: "120" is
      // carried on, "12x" is not.
      const uint64_t at = RowNumberOf(request.Value(cursor));
      if (at != 0) back.emplace_back(cursor, std::to_string(at));
    }
    auto where = body.Block("p");
    Link(body, PageUrl("/competition/enrollments", back), "Back to the list", "back-list");
    body.Text(" · ");
    Link(body, PageUrl("/competition", {{"c", request.competition}}), "Overview",
         "back-overview");
  }
  if (in_full) {
    Notice(body,
           "Shown in full at your request: the audit log holds that you saw this row. The "
           "numbers are masked again on any other page.",
           false);
  }
  FormTable(body, row);
  // Left out once the numbers are shown. It is a POST form and not a link because showing them
  // writes an audit entry, which a plain visit must not do.
  if (!in_full) {
    auto form = PostForm(body, request, "/competition/reveal", "reveal");
    HiddenField(body, "c", request.competition);
    HiddenField(body, "row", std::to_string(row.row));
    SubmitButton(body, "reveal", "Show the numbers in full");
  }
  PaymentTable(body, row);
  RefundSection(body, request, context, row);
  // An enrollment without a name is titled by its row, such as "Enrollment 17".
  return PageWith(request, row.name.empty() ? "Enrollment " + std::to_string(row.row) : row.name,
                  body);
}

}  // namespace

// Reads the row number from the query and always shows the row masked. FindRow fills `refusal`
// whenever it returns no row, so the reply is set on both branches.
PageReply ShowEnrollment(PageRequest& request, const ConsoleContext& context) {
  PageReply refusal;
  const std::optional<EnrollmentRow> row =
      FindRow(request, RowNumberOf(request.query.Value("row")), &refusal);
  return row ? RowPage(request, context, *row, false) : refusal;
}

// Leaves the lookup and the audit entry to RevealEnrollment instead of using FindRow, whose rows
// are masked. The row number comes from the form only, so a link cannot ask for the full numbers.
// `outcome.row` is read for kShown alone.
PageReply RevealEnrollmentPage(PageRequest& request, const ConsoleContext& context) {
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAwayPage(request);
  const uint64_t number = RowNumberOf(request.form.Value("row"));
  // 0 stands for a missing or malformed number, so it is answered as no such row without a query
  // or an audit entry.
  if (number == 0) return NotFoundPage(request);
  const RevealOutcome outcome =
      RevealEnrollment(*database, request.competition, number, request.AuditTo(*database));
  switch (outcome.kind) {
    case RevealOutcome::kShown:
      return RowPage(request, context, outcome.row, true);
    case RevealOutcome::kNoSuchRow:
      return NotFoundPage(request);
    // The row is withheld although the request was in order: a full view that the log does not
    // hold must not happen.
    case RevealOutcome::kNotAudited:
      return ErrorPage(request, 503, "Not shown",
                       "The audit log did not take the entry of this view, so the row is not "
                       "shown in full. Try again in a moment.");
    // Leaves the switch for the same reply that a missing session gets at the top.
    case RevealOutcome::kDatabaseFailed:
      break;
  }
  return DatabaseAwayPage(request);
}

}  // namespace ludora
