// Fuzzes what the console makes of an uploaded text: a result list or a notice, as text or
// as CSV, in whatever encoding the bytes seem to be. What it accepts must be a file in the
// store's encoding that the words read back record for record as the preview showed it;
// what it refuses, it refuses with a reason. The first byte chooses what the rest is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_encoding.h"
#include "console/notice_publish.h"
#include "console/result_publish.h"
#include "data/result_records.h"
#include "data/store_root.h"
#include "fuzz_check.h"
#include "gbk_module.h"

namespace {

// No store: the preview's look at the event's other files finds none, and nothing is
// written.
const ludora::StoreRoot& Store() {
  static const ludora::StoreRoot store([] {
    ludora::StoreConfig config;
    config.root = "/nonexistent/ludora-fuzz-store";
    config.text_encoding = "GBK";
    return config;
  }());
  return store;
}

bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

void CheckResults(std::string_view bytes, bool csv) {
  ludora::ResultUpload upload;
  upload.date = "20240518";
  upload.numnum = "1";
  upload.letter = "A";
  upload.format = csv ? ludora::ResultFormat::kCsv : ludora::ResultFormat::kText;
  upload.bytes = bytes;
  const ludora::PreparedResults prepared = ludora::PrepareResults(Store(), upload);
  if (!prepared.ok()) {
    FUZZ_CHECK(prepared.records.empty() && prepared.file_bytes.empty());
    return;
  }
  // The file is GBK that converts back without a loss, and reads back as the preview.
  const ludora::StrictConversion back = ludora::ConvertEncodingStrictly(prepared.file_bytes, "GBK", "UTF-8");
  FUZZ_CHECK(back.text.has_value());
  ludora::ResultRecordReader reader(*back.text);
  size_t count = 0;
  while (std::optional<ludora::ResultRecord> record = reader.Next()) {
    FUZZ_CHECK(count < prepared.records.size());
    const ludora::ResultPreviewRecord& shown = prepared.records[count++];
    FUZZ_CHECK((*record)[1] == shown.code && !shown.code.empty());
    FUZZ_CHECK(ludora::ResultCodeAsAsked(shown.code) == shown.code);
    for (const std::string& line : *record) FUZZ_CHECK(OneLine(line));
    FUZZ_CHECK(!shown.answered || shown.sentence == ludora::ResultSentence(*record, "GBK"));
  }
  FUZZ_CHECK(count == prepared.records.size() && count > 0);
}

void CheckNotice(std::string_view bytes, bool csv) {
  ludora::NoticeUpload upload;
  upload.name = "fuzz";
  upload.format = csv ? ludora::NoticeFormat::kCsv : ludora::NoticeFormat::kText;
  upload.title = "标题";
  upload.subtitle = "组别";
  upload.bytes = bytes;
  const ludora::PreparedNotice prepared = ludora::PrepareNotice(Store(), upload);
  if (!prepared.ok()) {
    FUZZ_CHECK(!prepared.error.empty());
    return;
  }
  const ludora::StrictConversion back = ludora::ConvertEncodingStrictly(prepared.file_bytes, "GBK", "UTF-8");
  FUZZ_CHECK(back.text.has_value());
  FUZZ_CHECK(ludora::NoticeTitle(*back.text) == prepared.title);
  size_t shown = 0;
  for (const auto& page : prepared.pages) {
    FUZZ_CHECK(!page.empty() && page.size() <= ludora::kNoticeRecordsPerPage);
    shown += page.size();
  }
  FUZZ_CHECK(shown == prepared.record_count);
  FUZZ_CHECK(prepared.record_count == ludora::NoticeRecordCount(*back.text));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeepGbkModuleLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: CheckResults(bytes, false); break;
    case 1: CheckResults(bytes, true); break;
    case 2: CheckNotice(bytes, false); break;
    default: CheckNotice(bytes, true); break;
  }
  return 0;
}
