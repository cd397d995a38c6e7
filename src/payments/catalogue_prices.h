// The catalogue's prices as the enrollment words check them (pay.fee_check "catalogue"),
// remembered for a second. When a popular event opens, every enrollment asks for the same
// price; a second's memory spares the database all but one of those reads, and a change
// of price made elsewhere holds within a second. The console's change of a competition
// forgets the memory at once on the server that made it (ForgetCataloguePrices), so the
// organiser's next enrollment there is charged the new price.
//
// Thread-safe: one memory for the process, behind a mutex.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/db_pool.h"

namespace ludora {

// The `fee` of each row of the competition called name in catalogue (the table "list" or
// "list3" of "competition", a name of this program's, never outside input): empty when it
// has no such competition, a NULL fee as "". Read at most once a second; names no
// catalogue has are remembered too, so a flood of made-up names costs no more. Nothing
// when the database failed (not remembered).
std::optional<std::vector<std::string>> CataloguePrices(DbPool& databases,
                                                        const std::string& catalogue,
                                                        const std::string& name);

// Forgets every price remembered, after the catalogue was changed and the change
// committed: the next check on this server reads the catalogue again. Other servers of a
// cluster hold a price for a second at most.
void ForgetCataloguePrices();

}  // namespace ludora
