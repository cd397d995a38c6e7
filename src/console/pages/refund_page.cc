// The refund of one paid enrollment, in full, with the organiser's reason: the page is
// the confirmation step (what will be refunded, to whom, the reason field and the button),
// and its POST, with the form token, refunds through the console's refund of a row
// (console/organiser_refund.h: the audit entry with the reason first, the place freed,
// WeChat Pay asked once per trade with the merchant's client certificate). Done, it goes
// back to the enrollment's page, which shows the refund's state. Without a client
// certificate the page says that refunds cannot be made, and offers no form.
#include <cctype>

#include "console/enrollment_export.h"
#include "console/enrollment_list.h"
#include "console/layout.h"
#include "console/organiser_refund.h"
#include "console/pages/enrollment_pages.h"

namespace ludora {
namespace {

constexpr const char* kForm = "refund";

int StatusOf(RefundAskResult result) {
  switch (result) {
    case RefundAskResult::kBadReason: return 400;
    case RefundAskResult::kUnknown: return 404;
    case RefundAskResult::kNoCertificate:
    case RefundAskResult::kDatabaseFailed: return 503;
    default: return 409;
  }
}

// The confirmation page of row, with message above it when one is given (an error).
PageReply RefundPage(const PageRequest& request, const ConsoleContext& context,
                     const EnrollmentRow& row, int status, std::string_view message,
                     const std::string& reason) {
  Html body;
  {
    auto where = body.Block("p");
    Link(body, EnrollmentUrl(request.competition, row.row), "Back to the enrollment",
         "back-enrollment");
  }
  if (!message.empty()) Notice(body, message, true);
  {
    auto table = body.Block("table", {{"id", "refund-of"}});
    const std::pair<const char*, std::string> lines[] = {
        {"Name", row.name},
        {"Group", row.group},
        {"Trade number", row.trade_no},
        {"Fee paid (yuan)", row.fee_paid ? YuanText(*row.fee_paid) : "not known"},
        {"State", EnrollmentStateName(row.state)}};
    for (const auto& [label, value] : lines) {
      auto line = body.Block("tr");
      body.Element("th", label);
      body.Element("td", value);
    }
  }
  if (row.state != EnrollmentState::kPaid) {
    body.Element("p", {{"class", "muted"}, {"id", "refund-refused"}},
                 row.state == EnrollmentState::kRefunded
                     ? "This enrollment is refunded already: nothing more to do."
                     : "This enrollment is not paid: there is nothing to refund.");
    return PageWith(request, "Refund " + row.name, body, status);
  }
  if (!RefundsCanBeMade(context.wechat_pay)) {
    body.Element("p", {{"class", "error"}, {"id", "refund-unavailable"}},
                 "Refunds cannot be made from the console: no merchant client certificate is "
                 "configured (pay.client_cert_file, pay.client_key_file). Refund it in the "
                 "merchant platform instead.");
    return PageWith(request, "Refund " + row.name, body, status == 200 ? 503 : status);
  }
  body.Element("p", {{"id", "refund-what"}},
               "The whole fee goes back to the payer through WeChat Pay, the enrollment is "
               "marked refunded and its place is freed for someone else at once. This cannot "
               "be undone.");
  auto form = PostForm(body, request, "/competition/refund", kForm);
  HiddenField(body, "c", request.competition);
  HiddenField(body, "row", std::to_string(row.row));
  TextArea(body, kForm, "Reason (kept with the refund and in the audit log)", "reason", reason,
           static_cast<int>(kRefundReasonMaxCharacters));
  SubmitButton(body, kForm,
               "Refund " + (row.fee_paid ? YuanText(*row.fee_paid) + " yuan" : std::string("it")) +
                   " in full",
               {}, true);
  return PageWith(request, "Refund " + row.name, body, status);
}

}  // namespace

PageReply ShowRefund(PageRequest& request, const ConsoleContext& context) {
  PageReply refusal;
  const std::optional<EnrollmentRow> row =
      FindRow(request, RowNumberOf(request.query.Value("row")), &refusal);
  return row ? RefundPage(request, context, *row, 200, "", "") : refusal;
}

PageReply RefundEnrollmentPage(PageRequest& request, const ConsoleContext& context) {
  PooledSession* database = request.Database();
  if (database == nullptr) return DatabaseAwayPage(request);
  const uint64_t number = RowNumberOf(request.form.Value("row"));
  if (number == 0) return NotFoundPage(request);
  const std::string reason = request.form.Value("reason");
  const RefundAskOutcome outcome = RefundEnrollmentRow(
      context.wechat_pay, *database,
      {request.competition, number, reason, request.account->name}, request.AuditTo(*database),
      context.log);
  const std::string url = EnrollmentUrl(request.competition, number);
  switch (outcome.result) {
    case RefundAskResult::kAccepted:
      return Redirect(url, "Refunded: WeChat Pay took the refund, and the place is free again.");
    case RefundAskResult::kPending:
      return Redirect(url,
                      "Marked refunded, and the place is free again. WeChat Pay did not take "
                      "the refund yet: it is asked again until it does.");
    case RefundAskResult::kUnknown:
      return NotFoundPage(request);
    default:
      break;
  }
  PageReply refusal;
  const std::optional<EnrollmentRow> row = FindRow(request, number, &refusal);
  if (!row) return refusal;
  std::string message = RefundAskResultText(outcome.result);
  message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
  return RefundPage(request, context, *row, StatusOf(outcome.result),
                    message + ". Nothing was refunded.", reason);
}

}  // namespace ludora
