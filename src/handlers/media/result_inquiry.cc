// "protocolinquiry": a participant's rank and result, looked up in the event's result
// files A to H, in that order; the first record with the code wins.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "data/query_params.h"
#include "handlers/media/listing_and_inquiry.h"
#include "handlers/media/result_records.h"
#include "data/store_root.h"
#include "server/reply.h"

namespace ludora {
namespace {

constexpr std::string_view kResultFileLetters = "ABCDEFGH";
// A result is shown with as many whole characters as fit 8 bytes of the file's encoding.
constexpr size_t kResultBytes = 8;
constexpr std::string_view kNotFoundBody = "{\"tip\":\"未查到记录\"}";

// Codes in result files are upper case; only the ASCII letters of the asked one change.
std::string UpperCaseAscii(std::string text) {
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

// The reply sentence of the first record in text whose code is code, or nullopt.
std::optional<std::string> FindInResultText(std::string_view text, const std::string& code,
                                            const std::string& encoding) {
  ResultRecordReader reader(text);
  while (std::optional<ResultRecord> record = reader.Next()) {
    const ResultRecord& lines = *record;
    if (lines[1] != code) continue;
    return lines[2] + "  第" + lines[0] + "名  成绩" + LeadingEncodedBytes(lines[3], kResultBytes, encoding);
  }
  return std::nullopt;
}

std::optional<std::string> FindResultSentence(const StoreRoot& store, const std::string& event,
                                              const std::string& code) {
  const std::string& encoding = store.Config().text_encoding;
  for (char letter : kResultFileLetters) {
    const std::string path = "ZPVcertificate\\" + event + "\\" + event + letter + ".txt";
    std::optional<std::string> text = store.ReadText(path);
    if (!text) continue;
    if (std::optional<std::string> sentence = FindInResultText(*text, code, encoding)) {
      return sentence;
    }
  }
  return std::nullopt;
}

}  // namespace

Outcome HandleResultInquiry(Request& request, const HandlerContext& context) {
  const std::string date = ExtractParam(request.target, "date=").value_or("");
  const std::string numnum = ExtractParam(request.target, "numnum=").value_or("");
  const std::string code =
      UpperCaseAscii(ExtractParam(request.target, "numcode=").value_or(""));

  std::optional<std::string> sentence = FindResultSentence(context.store, date + numnum, code);
  const std::string body =
      sentence ? "{\"tip\":" + JsonString(*sentence) + "}" : std::string(kNotFoundBody);
  SendReply(request.reply, body, request.worker_start_date);
  return Outcome::kReplied;
}

}  // namespace ludora
