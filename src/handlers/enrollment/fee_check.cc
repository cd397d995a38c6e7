// The catalogue price check. The form's competition name arrives percent-encoded, as
// every form value does, and is looked up as the text it encodes.
#include "handlers/enrollment/fee_check.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/text_encoding.h"
#include "payments/fee.h"

namespace ludora {
namespace {

// Prices read in the last second, by catalogue and competition. When a popular event
// opens, every enrollment asks for the same price; a second's memory spares the database
// all but one of those reads, and an organiser's change of price holds within a second.
// Names that no catalogue has are remembered too, so a flood of made-up names costs no
// more; the memory is emptied whenever it holds more than kMostRemembered names.
constexpr auto kPriceMemory = std::chrono::seconds(1);
constexpr size_t kMostRemembered = 1024;

class RecentPrices {
 public:
  std::optional<std::vector<DbRow>> Find(const std::string& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = prices_.find(key);
    if (it == prices_.end() || std::chrono::steady_clock::now() - it->second.at >= kPriceMemory) {
      return std::nullopt;
    }
    return it->second.rows;
  }
  void Keep(const std::string& key, const std::vector<DbRow>& rows) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (prices_.size() >= kMostRemembered) prices_.clear();
    prices_[key] = {rows, std::chrono::steady_clock::now()};
  }

 private:
  struct Seen {
    std::vector<DbRow> rows;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Seen> prices_;
};

// One for the process, never destroyed: workers may still ask while it ends.
RecentPrices& Recent() {
  static RecentPrices* recent = new RecentPrices;
  return *recent;
}

}  // namespace

std::string FeeRefusal(const PayConfig& pay, DbPool& databases, const std::string& catalogue,
                       const EnrollmentForm& form) {
  if (pay.fee_check != "catalogue") return "";
  const std::optional<int64_t> fee = WholeFen(form.fee);
  if (!fee || *fee <= 0) return "errorfee";

  const std::string name = PercentDecode(form.competitionname);
  const std::string key = catalogue + '\0' + name;
  std::optional<std::vector<DbRow>> prices = Recent().Find(key);
  if (!prices) {
    prices = QueryOnce(databases, "competition",
                       "SELECT `fee` FROM `" + catalogue + "` WHERE `name`=?", {name});
    if (!prices) return "error";
    Recent().Keep(key, *prices);
  }
  if (prices->empty()) return "errorcompetition";
  for (const DbRow& row : *prices) {
    const std::optional<int64_t> price = CatalogueFen(ColumnText(row, 0), pay.catalogue_fee_unit);
    if (!price || *price != *fee) return "errorfee";
  }
  return "";
}

}  // namespace ludora
