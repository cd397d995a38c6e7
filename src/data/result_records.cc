// Reading result records line by line out of a result file's text, and finding one.
#include "data/result_records.h"

#include "base/text_encoding.h"
#include "data/store_layout.h"

namespace ludora {
namespace {

// The length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char lead) {
  // The thresholds fall from high to low: 0xE7 gives 3, while 0xF8 and above fail this test and
  // get 1 from the next. Continuation bytes, 0x80 to 0xBF, reach the final 1.
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::optional<ResultRecord> ResultRecordReader::Next() {
  ResultRecord record;
  for (std::string& slot : record) {
    // Text that ends here drops the lines gathered so far. When the tenth line has been read the
    // loop simply finishes, so a record of ten lines without "~" is still returned.
    if (!lines_.Next(&slot)) return std::nullopt;
    if (slot == "~") break;
  }
  return record;
}

std::string LeadingEncodedBytes(std::string_view utf8, size_t max_bytes,
                                const std::string& encoding) {
  size_t cut = 0;
  size_t encoded = 0;
  while (cut < utf8.size()) {
    size_t length = Utf8SequenceLength(static_cast<unsigned char>(utf8[cut]));
    // A sequence cut short by the end of the text is taken as it is, which keeps cut from passing
    // the end.
    if (cut + length > utf8.size()) length = utf8.size() - cut;
    const std::string_view character = utf8.substr(cut, length);
    std::string stored = ConvertEncoding(character, "UTF-8", encoding.c_str());
    // A character whose conversion comes back empty is counted at its UTF-8 size, so it still uses
    // up part of the limit.
    encoded += stored.empty() ? character.size() : stored.size();
    // The test comes before cut moves, so the character that overflows is left out whole. With a
    // limit of 8 in GBK, "12.34秒钟" counts 5, 7, then 9, and "12.34秒" is kept.
    if (encoded > max_bytes) break;
    cut += length;
  }
  return std::string(utf8.substr(0, cut));
}

std::string ResultCodeAsAsked(std::string code) {
  for (char& ch : code) {
    // Bytes of multi-byte UTF-8 characters lie outside this range, so they pass through unchanged.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return code;
}

std::string ResultSentence(const ResultRecord& record, const std::string& encoding) {
  // Name "Li", rank "3" and result "12.34" give "Li  第3名  成绩12.34".
  return record[2] + "  第" + record[0] + "名  成绩" +
         LeadingEncodedBytes(record[3], kShownResultBytes, encoding);
}

std::optional<std::string> FindResultSentence(std::string_view text, const std::string& code,
                                              const std::string& encoding) {
  ResultRecordReader reader(text);
  while (std::optional<ResultRecord> record = reader.Next()) {
    // Case is not folded here, so code must already be in the form the file holds, as
    // ResultCodeAsAsked makes it.
    if ((*record)[1] == code) return ResultSentence(*record, encoding);
  }
  return std::nullopt;
}

std::optional<StoredResult> FindStoredResult(const StoreRoot& store, std::string_view event,
                                             const std::string& code) {
  // ReadText returns UTF-8, but the stored encoding is still needed to measure how much of the
  // result to show.
  const std::string& encoding = store.Config().text_encoding;
  for (char letter : kResultFileLetters) {
    std::optional<std::string> text = store.ReadText(ResultFile(event, letter));
    if (!text) continue;
    // The first hit ends the search, so the same code in a file with a later letter is not looked
    // at.
    if (std::optional<std::string> sentence = FindResultSentence(*text, code, encoding)) {
      return StoredResult{letter, std::move(*sentence)};
    }
  }
  return std::nullopt;
}

}  // namespace ludora
