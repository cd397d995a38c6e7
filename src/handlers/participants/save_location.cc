// "protocolsavelocation": a batch of position fixes, "lat x lon y time z" one after the
// other in the locate value. Each value is percent-decoded on its own and the whole batch
// goes in as one statement, so a batch is stored completely or not at all. A batch larger
// than limits.max_fixes_per_request is refused whole: a few hundred bytes of "z" would
// otherwise make hundreds of rows.
#include <optional>
#include <string>
#include <vector>

#include "data/db_pool.h"
#include "base/text_encoding.h"
#include "handlers/participants/activity_records.h"
#include "handlers/participants/required_keys.h"
#include "handlers/tip_reply.h"

namespace ludora {
namespace {

constexpr size_t kMaxTimeBytes = 20;

LocationFix SplitFix(std::string_view fix) {
  LocationFix parts;
  const size_t x_at = std::min(fix.find('x'), fix.size());
  parts.latitude = fix.substr(0, x_at);
  if (x_at == fix.size()) return parts;
  const size_t y_at = std::min(fix.find('y', x_at + 1), fix.size());
  parts.longitude = fix.substr(x_at + 1, y_at - x_at - 1);
  if (y_at == fix.size()) return parts;
  parts.time = fix.substr(y_at + 1, kMaxTimeBytes);
  return parts;
}

// One INSERT for every fix, each value decoded and bound.
std::pair<std::string, std::vector<std::string>> BatchInsert(const std::string& openid,
                                                            const std::vector<LocationFix>& fixes) {
  std::string statement =
      "INSERT INTO `location` (`openid`,`latitude`,`longitude`,`time`) VALUES ";
  std::vector<std::string> params;
  const std::string decoded_openid = PercentDecode(openid);
  for (size_t i = 0; i < fixes.size(); ++i) {
    statement += i == 0 ? "(?,?,?,?)" : ",(?,?,?,?)";
    params.insert(params.end(), {decoded_openid, PercentDecode(fixes[i].latitude),
                                 PercentDecode(fixes[i].longitude), PercentDecode(fixes[i].time)});
  }
  return {statement, params};
}

}  // namespace

std::vector<LocationFix> SplitLocationFixes(std::string_view locate) {
  std::vector<LocationFix> fixes;
  size_t start = 0;
  while (start < locate.size()) {
    const size_t z_at = std::min(locate.find('z', start), locate.size());
    fixes.push_back(SplitFix(locate.substr(start, z_at - start)));
    start = z_at + 1;
  }
  return fixes;
}

Outcome HandleSaveLocation(Request& request, const HandlerContext& context) {
  bool any_empty = false;
  std::optional<std::vector<std::string>> values =
      ReadRequiredKeys(request.target, {"locate=", "openid"}, &any_empty);
  if (!values) return Outcome::kGaveUp;
  if (any_empty) return ReplyTip(request, "error");
  const std::vector<LocationFix> fixes = SplitLocationFixes((*values)[0]);
  if (fixes.size() > static_cast<size_t>(context.limits.max_fixes_per_request)) {
    return ReplyTip(request, "error");
  }

  auto [statement, params] = BatchInsert((*values)[1], fixes);
  return ReplyWithStoredRecord(request, context, "select * from location limit 0", statement,
                               params);
}

}  // namespace ludora
