// The price check of an enrollment (pay.fee_check): with "catalogue", the fee the form
// asks WeChat Pay to charge must be the catalogue's price of the competition it names,
// so a participant cannot pay less than the price by editing the form.
#pragma once

#include <string>

#include "config/config.h"
#include "data/db_pool.h"
#include "handlers/enrollment/enrollment_form.h"

namespace ludora {

// The word an enrollment is refused with, or "" when the fee may be charged:
//   "errorfee"          the fee is no positive whole number of fen, or not the price
//                       (also when the catalogue's rows of that name disagree on it, or
//                       its price cannot be read);
//   "errorcompetition"  the catalogue has no competition of that name;
//   "error"             the catalogue cannot be read.
// With pay.fee_check "off" every fee passes. catalogue is the table in "competition"
// that lists the competitions of the entry point: "list" or "list3". A price read is
// used for a second before it is read again (payments/catalogue_prices.h). Thread-safe.
std::string FeeRefusal(const PayConfig& pay, DbPool& databases, const std::string& catalogue,
                       const EnrollmentForm& form);

}  // namespace ludora
