// Fuzzes the readers of the store's text files (tracks, notices, results) over any text
// a file could hold, and the replies built from what they read: a track's points and a
// notice's records must always make well-formed JSON, a result sentence well-formed UTF-8.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text_encoding.h"
#include "fuzz_check.h"
#include "gbk_module.h"
#include "handlers/media/json_number.h"
#include "data/line_groups.h"
#include "data/result_records.h"

namespace {

constexpr size_t kResultBytes = 8;  // as much of a result as the replies show

bool WellFormedJson(const std::string& text) {
  return nlohmann::json::accept(text);
}

// JSON sets no bound on a number, but the checking parser refuses one beyond a double
// (the mini-program reads it as Infinity); only that is left out of the check.
bool FitsDouble(const std::string& number) {
  return std::isfinite(std::strtod(number.c_str(), nullptr));
}

// The structure the group reader promises, on any bytes.
void CheckGroups(std::string_view text) {
  ludora::LineGroupReader groups(text);
  while (groups.Next()) {
    const ludora::LineGroupSlots& slots = groups.Slots();
    size_t close = 1;
    while (close < slots.size() && slots[close] != "~") ++close;
    FUZZ_CHECK(close < slots.size());
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      FUZZ_CHECK(slots[slot].find('\n') == std::string::npos);
      if (slot > close) FUZZ_CHECK(slots[slot].empty());
    }
  }
}

void CheckRecords(std::string_view text) {
  ludora::ResultRecordReader reader(text);
  while (std::optional<ludora::ResultRecord> record = reader.Next()) {
    bool closed = false;
    for (const std::string& line : *record) {
      FUZZ_CHECK(line.find('\n') == std::string::npos);
      if (closed) FUZZ_CHECK(line.empty());
      if (line == "~") closed = true;
    }
  }
}

// What the track, notice and result handlers make of a file's text once it is UTF-8.
void CheckReplies(std::string_view utf8) {
  ludora::JsonList points("points");
  ludora::JsonList records("listData");
  ludora::LineGroupReader groups(utf8);
  while (groups.Next()) {
    const ludora::LineGroupSlots& slots = groups.Slots();
    if (ludora::IsJsonNumber(slots[0]) && ludora::IsJsonNumber(slots[1]) &&
        FitsDouble(slots[0]) && FitsDouble(slots[1])) {
      points.AddItem("{\"longitude\":" + slots[0] + ",\"latitude\":" + slots[1] + "}");
    }
    ludora::JsonObject item;
    item.Add("rank", slots[0]).Add("code", slots[1]).Add("name", slots[2]);
    item.Add("result", ludora::LeadingEncodedBytes(slots[3], kResultBytes, "GBK"));
    records.AddItem(item.Finish());
  }
  FUZZ_CHECK(WellFormedJson(points.Finish()));
  FUZZ_CHECK(WellFormedJson(records.Finish()));

  ludora::ResultRecordReader reader(utf8);
  while (std::optional<ludora::ResultRecord> record = reader.Next()) {
    const std::string& result = (*record)[3];
    const std::string shown = ludora::LeadingEncodedBytes(result, kResultBytes, "GBK");
    FUZZ_CHECK(result.starts_with(shown));
    FUZZ_CHECK(ludora::IsValidUtf8(shown));
    FUZZ_CHECK(ludora::Utf8ToGbk(shown).size() <= kResultBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeepGbkModuleLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckGroups(text);
  CheckRecords(text);
  // The store's files are GBK; the handlers read them converted.
  CheckReplies(ludora::GbkToUtf8(text));
  return 0;
}
