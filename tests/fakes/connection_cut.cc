// Cutting a connection from inside a handler: a hang-up shuts the socket down under the
// TLS layer, so the client sees the connection end with no answer at all; a half answer
// lets httplib send the headers and then has the body stop, which closes the connection.
#include "connection_cut.h"

#include <sys/socket.h>

#include <memory>

namespace ludora::fake {

Cut CutPlan::Take(const std::string& token) {
  Cut cut = token.find("HALFANSWER") != std::string::npos ? Cut::kHalfAnswer
            : token.find("HANGUP") != std::string::npos   ? Cut::kHangUp
                                                          : Cut::kNone;
  if (cut == Cut::kNone) return cut;
  std::lock_guard hold(mutex_);
  return cut_.insert(token).second ? cut : Cut::kNone;
}

void AnswerOrCut(Cut cut, const httplib::Request& request, httplib::Response& response,
                 const std::string& body, const char* content_type) {
  if (cut == Cut::kHangUp && request.ssl != nullptr) {
    // The answer httplib then tries to write fails, and it closes the connection.
    shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
    response.status = 500;
    return;
  }
  if (cut == Cut::kHalfAnswer) {
    auto half = std::make_shared<std::string>(body.substr(0, body.size() / 2));
    response.set_content_provider(
        body.size(), content_type,
        [half](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write(half->data(), half->size());
          return false;  // the rest never comes: httplib ends the connection
        });
    return;
  }
  response.set_content(body, content_type);
}

}  // namespace ludora::fake
