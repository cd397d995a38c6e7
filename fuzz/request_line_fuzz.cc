// Fuzzes what the server does with a client's request line before any handler runs:
// splitting it into method and target, routing the target by its command word, and
// taking parameter values out of it the way the handlers do.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/query_params.h"
#include "fuzz_check.h"
#include "handlers/command_table.h"
#include "server/request_line.h"
#include "server/route_table.h"

namespace {

// Keys the handlers look for: with and without "=", and command words, which double as
// keys for the value that follows them.
constexpr std::string_view kKeys[] = {
    "code=", "competitionid", "date=", "filename=", "name9pic=", "numcode=", "numnum=",
    "pagenum=", "pagenumber=", "trackid=", "TradeNo=", "openid", "protocolcompetitionname=",
    "protocoldownloadpicbig=", "enrollcheck=", "",
};

// atoi with the saturation ParseLeadingInteger promises, from the C library.
int ReferenceInteger(std::string_view text) {
  // strtoll stops at the first NUL, as the parser stops at any byte that is no digit.
  const std::string copy(text);
  const long long value = std::strtoll(copy.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void CheckParam(std::string_view target, std::string_view key) {
  const std::optional<std::string> value = ludora::ExtractParam(target, key);
  FUZZ_CHECK(value.has_value() == (target.find(key) != std::string_view::npos));
  if (!value) return;
  FUZZ_CHECK(value->find('&') == std::string::npos);
  FUZZ_CHECK(value->empty() || target.find(*value) != std::string_view::npos);
  FUZZ_CHECK(ludora::ParseLeadingInteger(*value) == ReferenceInteger(*value));
}

// The command table's words in their order, as the server looks them up.
ludora::RouteTable CommandWords() {
  std::vector<ludora::Command> commands;
  for (const ludora::CommandRow& row : ludora::CommandTable()) commands.push_back({row.word});
  return ludora::RouteTable(commands);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  static const ludora::RouteTable routes = CommandWords();

  FUZZ_CHECK(ludora::ParseLeadingInteger(line) == ReferenceInteger(line));

  const std::optional<ludora::RequestLine> parsed = ludora::ParseRequestLine(line);
  if (!parsed) return 0;
  // Method and target are the first two blank-separated parts, exactly.
  FUZZ_CHECK(parsed->method.find(' ') == std::string::npos);
  FUZZ_CHECK(parsed->target.find(' ') == std::string::npos);
  const std::string head = parsed->method + " " + parsed->target + " ";
  FUZZ_CHECK(head.size() <= 1000 && line.starts_with(head));

  const std::string_view target = parsed->target;
  const ludora::Command* command = routes.Find(target);
  for (const ludora::Command& earlier : routes.Commands()) {
    if (&earlier == command) break;
    FUZZ_CHECK(target.find(earlier.word) == std::string_view::npos);
  }
  if (command != nullptr) {
    FUZZ_CHECK(target.find(command->word) != std::string_view::npos);
    CheckParam(target, command->word);
  }
  for (std::string_view key : kKeys) CheckParam(target, key);
  return 0;
}
