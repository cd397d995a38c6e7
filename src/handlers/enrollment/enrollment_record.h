// The stored enrollment: one row of `enrolllist` in the database "sporters" and the
// payment record of its order, written before the participant gets the payment
// parameters, so that no payment can go through for an enrollment that was never stored.
#pragma once

#include <string>

#include "data/db_pool.h"
#include "handlers/enrollment/enrollment_form.h"

namespace ludora {

// Stores one enrollment and the payment record of its order (trade_no, the ordering
// app_id and the fee ordered) in one transaction: both or neither. The row's `id` is the
// local time of the insert (MillisecondStamp) and `payed` is left to the table's default.
// Every value is bound, so quotes and backslashes are stored exactly. A transaction
// aborted by a write conflict runs once more, whole. True only when both were stored;
// false when the database cannot be reached, a table is missing or an insert fails (a
// value too long for its column).
bool StoreEnrollment(DbPool& databases, const EnrollmentForm& form, const std::string& openid,
                     const std::string& app_id, const std::string& trade_no);

// True when every value of form, as StoreEnrollment stores it (percent-decoded), fits its
// column (FitsColumn): a form that fails could never be stored, so it must not be ordered.
bool FormFitsColumns(const EnrollmentForm& form);

}  // namespace ludora
