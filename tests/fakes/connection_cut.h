// Broken connections on request, as a server gives when it drops a kept connection under
// a client. A login code, refund number or (for a call without one) trade number holding
// "HANGUP" or "HALFANSWER" has the connection of the first request that carries it cut
// after the whole request was read and acted on; later requests carrying it are
// answered as usual, so a client that sends it again on a new connection gets its
// answer.
#pragma once

#include <httplib.h>

#include <mutex>
#include <set>
#include <string>

namespace ludora::fake {

enum class Cut {
  kNone,
  kHangUp,      // "HANGUP": closed without a byte of answer
  kHalfAnswer,  // "HALFANSWER": the status line, the headers and half the body, then closed
};

// Which requests get cut. Thread-safe.
class CutPlan {
 public:
  // The cut for a request carrying token: its marker's cut the first time, kNone after
  // that and for a token without a marker.
  Cut Take(const std::string& token);

 private:
  std::mutex mutex_;
  std::set<std::string> cut_;  // tokens whose request was cut already
};

// Answers with body of content_type, or cuts the connection request came on as cut says.
void AnswerOrCut(Cut cut, const httplib::Request& request, httplib::Response& response,
                 const std::string& body, const char* content_type);

}  // namespace ludora::fake
