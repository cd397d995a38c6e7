// The one-second memory of catalogue prices, by catalogue and competition name.
#include "payments/catalogue_prices.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

namespace ludora {
namespace {

constexpr auto kPriceMemory = std::chrono::seconds(1);
// The memory is emptied whenever it holds more names than this.
constexpr size_t kMostRemembered = 1024;

class RecentPrices {
 public:
  std::optional<std::vector<std::string>> Find(const std::string& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = prices_.find(key);
    // The steady clock keeps wall-clock changes from stretching or cutting an entry's life. An
    // entry exactly one second old already counts as a miss; it stays in the map until Keep
    // overwrites it or the map is emptied.
    if (it == prices_.end() || std::chrono::steady_clock::now() - it->second.at >= kPriceMemory) {
      return std::nullopt;
    }
    // Copied while the lock is held, so the caller's list outlives a later Clear or Keep.
    return it->second.fees;
  }
  void Keep(const std::string& key, const std::vector<std::string>& fees) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Checked before the insert: with 1024 names held, the next Keep drops them all, even if its
    // own key was among them, and leaves one entry.
    if (prices_.size() >= kMostRemembered) prices_.clear();
    prices_[key] = {fees, std::chrono::steady_clock::now()};
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    prices_.clear();
  }

 private:
  struct Seen {
    std::vector<std::string> fees;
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

std::optional<std::vector<std::string>> CataloguePrices(DbPool& databases,
                                                        const std::string& catalogue,
                                                        const std::string& name) {
  // The zero byte keeps the two parts apart: without it, "list" with "3x" and "list3" with "x"
  // would share the key "list3x".
  const std::string key = catalogue + '\0' + name;
  if (std::optional<std::vector<std::string>> fees = Recent().Find(key)) return fees;
  const std::optional<std::vector<DbRow>> rows = QueryOnce(
      databases, "competition", "SELECT `fee` FROM `" + catalogue + "` WHERE `name`=?", {name});
  if (!rows) return std::nullopt;
  std::vector<std::string> fees;
  for (const DbRow& row : *rows) fees.push_back(ColumnText(row, 0));
  Recent().Keep(key, fees);
  return fees;
}

void ForgetCataloguePrices() { Recent().Clear(); }

}  // namespace ludora
