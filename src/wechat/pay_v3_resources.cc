// Reading API v3's trades and refunds with nlohmann-json. The parser is asked not to
// throw; a member of another type than WeChat Pay writes is taken as absent.
#include "wechat/pay_v3_resources.h"

#include <nlohmann/json.hpp>

namespace ludora {
namespace {

using Json = nlohmann::json;

constexpr std::time_t kChinaOffset = 8 * 3600;  // China keeps no daylight saving time

// Gives "" for a member that is absent or no string, so the readers below cannot tell these from
// an empty one.
std::string Text(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// A non-negative integer member as decimal digits.
std::string Fen(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return "";
  // The parser stores a number without a minus sign as unsigned, so this is the usual way out.
  // 1500 gives "1500", while -1, 15.0 and the string "1500" give "".
  if (found->is_number_unsigned()) return std::to_string(found->get<unsigned long long>());
  if (found->is_number_integer() && found->get<long long>() >= 0) {
    return std::to_string(found->get<long long>());
  }
  return "";
}

// Returns a reference, so the result must not outlive object. The shared empty object stands in
// for a missing member, which lets callers read through it and get "" for what they look up.
const Json& Member(const Json& object, const char* name) {
  static const Json kNone = Json::object();
  const auto found = object.find(name);
  return found != object.end() && found->is_object() ? *found : kNone;
}

std::optional<Json> Object(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// The number of the count digits at text[at], or -1 when they are not all digits.
int Digits(std::string_view text, size_t at, size_t count) {
  // Checking the length first lets callers pass positions beyond the end of a short text. They ask
  // for at most 4 digits, so number cannot overflow.
  if (at + count > text.size()) return -1;
  int number = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

// The seconds since 1970 of a date and time of day taken as UTC, when they name a real
// moment (no 31 February).
std::optional<std::time_t> UtcSeconds(int year, int month, int day, int hour, int minute,
                                      int second) {
  // These ranges also catch the -1 that Digits returns for text that is not all digits, so callers
  // pass its results on unchecked.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm carries surplus days over instead of failing: 31 February of an ordinary year becomes 3
  // March. Converting back and comparing day and month exposes that.
  const std::time_t seconds = timegm(&fields);
  std::tm back{};
  gmtime_r(&seconds, &back);
  if (back.tm_mday != day || back.tm_mon != month - 1) return std::nullopt;
  return seconds;
}

// Uses gmtime_r so that the server's own time zone has no part in it; callers add any offset
// beforehand. The longest format used here yields 25 characters, which fits text with its ending
// zero.
std::string Formatted(std::time_t seconds, const char* format) {
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  char text[32];
  std::strftime(text, sizeof text, format, &fields);
  return text;
}

}  // namespace

// Fails only when json is no JSON object. Absent members are left as "", so it is for the caller
// to compare the ones it relies on.
std::optional<V3Transaction> ReadV3Transaction(std::string_view json) {
  const std::optional<Json> object = Object(json);
  if (!object) return std::nullopt;
  V3Transaction transaction;
  transaction.appid = Text(*object, "appid");
  transaction.mchid = Text(*object, "mchid");
  transaction.out_trade_no = Text(*object, "out_trade_no");
  transaction.transaction_id = Text(*object, "transaction_id");
  transaction.trade_state = Text(*object, "trade_state");
  transaction.success_time = Text(*object, "success_time");
  transaction.total = Fen(Member(*object, "amount"), "total");
  return transaction;
}

std::optional<V3Refund> ReadV3Refund(std::string_view json) {
  const std::optional<Json> object = Object(json);
  if (!object) return std::nullopt;
  V3Refund refund;
  refund.mchid = Text(*object, "mchid");
  refund.out_trade_no = Text(*object, "out_trade_no");
  refund.out_refund_no = Text(*object, "out_refund_no");
  refund.refund_id = Text(*object, "refund_id");
  refund.status = Text(*object, "status");
  // One reader serves both sources: WeChat Pay's answers call this member status, its refund
  // notifications refund_status.
  if (refund.status.empty()) refund.status = Text(*object, "refund_status");
  refund.success_time = Text(*object, "success_time");
  const Json& amount = Member(*object, "amount");
  refund.refund = Fen(amount, "refund");
  refund.total = Fen(amount, "total");
  return refund;
}

PaidOrder PaidOrderOf(const V3Transaction& transaction) {
  return PaidOrder{transaction.out_trade_no, transaction.appid, transaction.total,
                   transaction.transaction_id, ChinaStampOfRfc3339(transaction.success_time)};
}

std::string ChinaStampOfRfc3339(std::string_view time) {
  // yyyy-MM-ddTHH:mm:ss, then a fraction, then Z or +hh:mm / -hh:mm.
  if (time.size() < 20 || time[4] != '-' || time[7] != '-' ||
      (time[10] != 'T' && time[10] != 't') || time[13] != ':' || time[16] != ':') {
    return "";
  }
  // The clock fields are read as if they were UTC; the zone's offset is taken off at the end.
  const std::optional<std::time_t> local =
      UtcSeconds(Digits(time, 0, 4), Digits(time, 5, 2), Digits(time, 8, 2), Digits(time, 11, 2),
                 Digits(time, 14, 2), Digits(time, 17, 2));
  if (!local) return "";
  size_t at = 19;
  // A fraction needs at least one digit after its point, and is then dropped without rounding.
  if (time[at] == '.') {
    ++at;
    const size_t fraction = at;
    while (at < time.size() && time[at] >= '0' && time[at] <= '9') ++at;
    if (at == fraction) return "";
  }
  std::time_t offset = 0;
  const std::string_view zone = time.substr(at);
  if (zone != "Z" && zone != "z") {
    const int hours = Digits(zone, 1, 2);
    const int minutes = Digits(zone, 4, 2);
    // The size is tested first, so zone[0] and zone[3] are read only from a zone of exactly 6
    // characters.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || hours < 0 ||
        hours > 23 || minutes < 0 || minutes > 59) {
      return "";
    }
    offset = (zone[0] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
  }
  // Taking off the offset gives UTC, and kChinaOffset moves that to China time. 20:00 with Z
  // becomes 04:00 of the next day; with +08:00 the two cancel out and the clock time stays as
  // written.
  return Formatted(*local - offset + kChinaOffset, "%Y%m%d%H%M%S");
}

// The stamp is in China time already, so nothing is shifted: UtcSeconds only proves that the date
// and time exist, and the same clock time is printed again with "+08:00" after it.
std::string Rfc3339OfChinaStamp(std::string_view stamp) {
  if (stamp.size() != 14) return "";
  const std::optional<std::time_t> moment =
      UtcSeconds(Digits(stamp, 0, 4), Digits(stamp, 4, 2), Digits(stamp, 6, 2),
                 Digits(stamp, 8, 2), Digits(stamp, 10, 2), Digits(stamp, 12, 2));
  if (!moment) return "";
  return Formatted(*moment, "%Y-%m-%dT%H:%M:%S+08:00");
}

}  // namespace ludora
