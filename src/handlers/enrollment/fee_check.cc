// The catalogue price check. The form's competition name arrives percent-encoded, as
// every form value does, and is looked up as the text it encodes.
#include "handlers/enrollment/fee_check.h"

#include <optional>
#include <vector>

#include "base/text_encoding.h"
#include "payments/catalogue_prices.h"
#include "payments/fee.h"

namespace ludora {

std::string FeeRefusal(const PayConfig& pay, DbPool& databases, const std::string& catalogue,
                       const EnrollmentForm& form) {
  if (pay.fee_check != "catalogue") return "";
  const std::optional<int64_t> fee = WholeFen(form.fee);
  if (!fee || *fee <= 0) return "errorfee";

  const std::optional<std::vector<std::string>> prices =
      CataloguePrices(databases, catalogue, PercentDecode(form.competitionname));
  if (!prices) return "error";
  if (prices->empty()) return "errorcompetition";
  for (const std::string& text : *prices) {
    const std::optional<int64_t> price = CatalogueFen(text, pay.catalogue_fee_unit);
    if (!price || *price != *fee) return "errorfee";
  }
  return "";
}

}  // namespace ludora
