// The stored enrollment: one row of `enrolllist` in the database "sporters", written
// before the participant gets the payment parameters, so that no payment can go through
// for an enrollment that was never stored.
#pragma once

#include <string>

#include "data/db_pool.h"
#include "handlers/enrollment/enrollment_form.h"

namespace ludora {

// Stores one enrollment, its `id` the local time of the insert (MillisecondStamp) and
// `payed` left to the table's default. First checks with a query that reads no rows that
// the table can be reached. Every value is bound, so quotes and backslashes are stored
// exactly. True only when the row was stored; false when the database cannot be
// reached, the table is missing or the insert fails (a value too long for its column).
bool StoreEnrollment(DbPool& databases, const EnrollmentForm& form,
                     const std::string& openid, const std::string& trade_no);

}  // namespace ludora
