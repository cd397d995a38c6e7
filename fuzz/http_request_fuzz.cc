// Fuzzes the side listeners' request framing (the payment notifications, the admin
// pages): whatever a sender writes, however its bytes are split across reads, the
// request comes out the same, and nothing refused is served.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "server/http_request.h"

namespace {

struct Framed {
  bool complete = false;
  bool in_first_read = false;  // whole before the second read came
  ludora::HttpRequest request;
};

// Frames input as it would arrive in two reads split at cut, the loop calling the framer
// after each.
Framed FrameInTwo(std::string_view input, size_t cut, bool ended,
                  const ludora::HttpLimits& limits) {
  Framed framed;
  size_t head_end = 0;
  if (cut < input.size() &&
      ludora::FrameHttpRequest(input.substr(0, cut), false, limits, &head_end,
                               &framed.request) == ludora::HttpFraming::kComplete) {
    framed.complete = framed.in_first_read = true;
    return framed;
  }
  framed.complete = ludora::FrameHttpRequest(input, ended, limits, &head_end, &framed.request) ==
                    ludora::HttpFraming::kComplete;
  return framed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte chooses where the input is cut and whether the sender has ended.
  const size_t cut = data[0];
  const bool ended = (data[1] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const ludora::HttpLimits limits{512, 256};

  const Framed whole = FrameInTwo(input, input.size(), ended, limits);
  const Framed split = FrameInTwo(input, cut, ended, limits);
  // Unless the request was whole in the first read, reading it in two gives what reading
  // it at once gives: what the framer keeps between reads is right.
  if (!split.in_first_read) {
    FUZZ_CHECK(split.complete == whole.complete);
    FUZZ_CHECK(split.request.refusal == whole.request.refusal);
    FUZZ_CHECK(split.request.target == whole.request.target);
    FUZZ_CHECK(split.request.body == whole.request.body);
  }
  // A sender that has ended gets an answer.
  if (ended) FUZZ_CHECK(whole.complete);
  if (!whole.complete) return 0;
  const ludora::HttpRequest& request = whole.request;
  if (request.refusal != 0) return 0;
  FUZZ_CHECK(request.body.size() <= limits.max_body);
  FUZZ_CHECK(!request.method.empty() && !request.target.empty());
  FUZZ_CHECK(request.target.find_first_of(" \t\r\n") == std::string::npos);
  FUZZ_CHECK(request.target.starts_with(request.path));
  for (const auto& [name, value] : request.headers) {
    FUZZ_CHECK(name.find_first_of(" \t\r\n:") == std::string::npos);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
  }
  // What the length announced is what the body holds.
  if (request.HasHeader("Content-Length") && !request.HasHeader("Transfer-Encoding")) {
    const std::string_view length = request.Header("Content-Length");
    size_t announced = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), announced);
    FUZZ_CHECK(error == std::errc() && end == length.data() + length.size());
    FUZZ_CHECK(announced == request.body.size());
  }
  return 0;
}
