// Writing the enrollment row, with every value bound to the insert, together with its
// payment record.
#include "handlers/enrollment/enrollment_record.h"

#include <optional>
#include <vector>

#include "data/db_pool.h"
#include "data/millisecond_stamp.h"
#include "base/text_encoding.h"
#include "handlers/enrollment/column_limits.h"
#include "metrics/process_metrics.h"
#include "payments/payment_record.h"

namespace ludora {
namespace {

// The columns the insert names, in the order of its values.
constexpr const char* kEnrollmentColumns[] = {
    "competitionname", "TradeNo", "remark",     "biketype",        "sex",
    "TShirt",          "name2",   "wifehusban", "enrolltelephone", "telephone2",
    "idcard",          "id",      "enrollgroup", "laizi",          "sportername",
    "openid",
};

std::string InsertStatement() {
  std::string columns;
  std::string placeholders;
  for (const char* column : kEnrollmentColumns) {
    if (!columns.empty()) {
      columns += ",";
      placeholders += ",";
    }
    columns += std::string("`") + column + "`";
    placeholders += "?";
  }
  return "INSERT INTO `enrolllist` (" + columns + ") VALUES (" + placeholders + ")";
}

// The values in the order of kEnrollmentColumns. Each form value is percent-decoded on
// its own into the bytes the mini-program sent ("+" stays "+"), so an escape at the end
// of one value can never reach into the next; openid, trade number and id come from
// WeChat and this server and are taken as they are.
std::vector<std::string> EnrollmentRowValues(const EnrollmentForm& form,
                                             const std::string& openid,
                                             const std::string& trade_no,
                                             const std::string& id) {
  return {
      PercentDecode(form.competitionname), trade_no,
      PercentDecode(form.remark),          PercentDecode(form.biketype),
      PercentDecode(form.enrollsex),       PercentDecode(form.TShirt),
      PercentDecode(form.name2),           PercentDecode(form.wifehusban),
      PercentDecode(form.enrolltelephone), PercentDecode(form.telephone2),
      PercentDecode(form.idcard),          id,
      PercentDecode(form.group),           PercentDecode(form.laizi),
      PercentDecode(form.enrollname),      openid,
  };
}

}  // namespace

bool FormFitsColumns(const EnrollmentForm& form) {
  // The openid and the server's own values are not known yet; empty ones stand in.
  const std::vector<std::string> values = EnrollmentRowValues(form, "", "", "");
  for (size_t i = 0; i < values.size(); ++i) {
    if (!FitsColumn(kEnrollmentColumns[i], values[i])) return false;
  }
  return true;
}

bool StoreEnrollment(DbPool& databases, const EnrollmentForm& form, const std::string& openid,
                     const std::string& app_id, const std::string& trade_no) {
  std::optional<PooledSession> session = databases.Acquire("sporters");
  if (!session) return false;
  const std::vector<std::string> values =
      EnrollmentRowValues(form, openid, trade_no, MillisecondStamp());
  const bool stored = RetryOnConflict(*session, [&] {
    DbTransaction transaction(*session);
    return transaction.Began() && session->Execute(InsertStatement(), values) == 1ULL &&
           InsertPaymentRecord(*session, trade_no, app_id, form.fee) && transaction.Commit();
  });
  if (stored) Metrics().enrollments_stored.Add();
  return stored;
}

}  // namespace ludora
