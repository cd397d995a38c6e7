// A side listener's course: the loop frames the request (http_request.h), a worker runs
// the handler and sends the answer as far as the socket takes it, and the loop finishes
// the rest and the lingering close, as on the protocol port.
#include "server/http_listener.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>

#include "net/listen_socket.h"

namespace ludora {
namespace {

constexpr const char* kMainWhere = "主程序：";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr int kSlowestReader = 8192;  // bytes per second an answer's reader must take

struct HttpConnection : Connection {
  HttpRequest request;
  size_t head_end = 0;
  bool continue_sent = false;
  bool body_timed = false;  // the body's length was looked at for the deadline
};

// The announced Content-Length of a head already read; 0 without one.
uint64_t AnnouncedLength(const HttpRequest& request) {
  const std::string_view text = request.Header("Content-Length");
  uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return error == std::errc() && end == text.data() + text.size() ? length : 0;
}

// The host part of a Host header: without its port, an IPv6 literal without brackets.
std::string_view HostName(std::string_view host) {
  if (host.starts_with("[")) {
    const size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  return host.substr(0, host.find(':'));
}

HttpAnswer Plain(int status, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

}  // namespace

class HttpListener::Protocol final : public ConnectionHandler {
 public:
  explicit Protocol(HttpListener& listener) : listener_(listener) {}

  Connection* NewConnection() override { return new HttpConnection; }

  Framing Frame(Connection& base, bool input_ended) override {
    auto& connection = static_cast<HttpConnection&>(base);
    const HttpFraming framing =
        FrameHttpRequest(connection.input, input_ended, listener_.settings_.http,
                         &connection.head_end, &connection.request);
    const HttpListenerSettings& settings = listener_.settings_;
    if (framing == HttpFraming::kComplete) {
      connection.input_complete = connection.request.refusal == 0;
      if (connection.request.refusal == 0 && settings.trusted_proxies != nullptr &&
          settings.trusted_proxies->Contains(connection.peer)) {
        const std::string_view head =
            std::string_view(connection.input).substr(0, connection.head_end);
        if (std::optional<CSocketAddress> client = RealClient(head)) connection.client = *client;
      }
      // The request holds its own copy of the body: a large upload is not kept twice
      // while its handler runs.
      if (!connection.request.body.empty()) std::string().swap(connection.input);
      return Framing::kComplete;
    }
    if (connection.head_end != 0 && !connection.body_timed) {
      connection.body_timed = true;
      const uint64_t length = AnnouncedLength(connection.request);
      // Only time is given for what is announced; memory only for what arrives.
      if (length > 0 && length <= settings.http.max_body && settings.body_bytes_per_s > 0) {
        connection.later_deadline = connection.accepted_at + settings.limits.request_deadline +
                                    std::chrono::seconds(1 + length / settings.body_bytes_per_s);
      }
    }
    // A client that asks before sending its body (curl does above 1 KiB) waits a second
    // for this, else.
    if (connection.head_end != 0 && !connection.continue_sent &&
        connection.request.Header("Expect") == "100-continue") {
      connection.continue_sent = true;
      send(connection.socket.Get(), kContinue.data(), kContinue.size(),
           MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return Framing::kNeedMore;
  }

  void Dispatch(Connection* connection) override {
    // A request completed while the listener stops, after its workers: not served.
    if (!listener_.workers_.Submit(Upstream::kNone,
                                   {&HttpListener::Serve, &listener_, connection})) {
      listener_.loop_->Release(connection);
    }
  }

  void SocketFailed(const char* label, int error_number) override {
    const HttpListenerSettings& settings = listener_.settings_;
    if (settings.log == nullptr) return;
    const bool listener_own = std::string_view(label).starts_with("接受连接") ||
                              std::string_view(label).starts_with("连接数已满");
    if (!listener_own && !settings.log_client_failures) return;
    settings.log->LogError(settings.where, label, error_number);
  }

  void Ended(Connection&) override {}

 private:
  HttpListener& listener_;
};

HttpListener::HttpListener(HttpListenerSettings settings, Handler handler)
    : settings_(std::move(settings)),
      handler_(std::move(handler)),
      protocol_(std::make_unique<Protocol>(*this)),
      workers_(settings_.threads, settings_.threads, settings_.threads) {}

HttpListener::~HttpListener() { Stop(); }

bool HttpListener::Start(std::string* error) {
  std::string address;
  int port = 0;
  if (!SplitListenAddress(settings_.listen, &address, &port)) {
    *error = settings_.name + ": no port in \"" + settings_.listen + "\"";
    return false;
  }
  UniqueFd listener;
  try {
    listener = OpenListener(address, port, settings_.backlog, &port_);
  } catch (const CBlockSocketException& failure) {
    if (settings_.log != nullptr) {
      settings_.log->LogError(kMainWhere, failure.Label(), failure.ErrorNumber());
    }
    *error = settings_.name + ": " + ListenFailureText(address, port, failure);
    return false;
  }
  LoopLimits limits = settings_.limits;
  // The head, the body, and the chunks' own lines around it.
  limits.max_request_bytes = settings_.http.max_head + 2 * settings_.http.max_body + 1024;
  loop_ = std::make_unique<EventLoop>(limits, *protocol_);
  if (workers_.Start() != 0) {
    *error = settings_.name + ": cannot start its threads";
    return false;
  }
  if (loop_->Start(std::move(listener)) != 0) {
    workers_.Stop();
    *error = settings_.name + ": cannot start its event loop";
    return false;
  }
  running_ = true;
  return true;
}

void HttpListener::Stop() {
  if (!running_) return;
  running_ = false;
  loop_->StopAccepting();
  // Workers may still hand connections back: the loop outlives them.
  workers_.Stop();
  loop_->Quit();
}

int HttpListener::OpenConnections() const { return loop_ ? loop_->OpenConnections() : 0; }

void HttpListener::Serve(void* context, void* item) {
  auto& listener = *static_cast<HttpListener*>(context);
  auto* connection = static_cast<HttpConnection*>(item);
  const HttpRequest& request = connection->request;
  HttpReply reply;
  if (request.refusal != 0) {
    reply.answer = Plain(request.refusal, std::string(HttpReason(request.refusal)) + "\n");
  } else if (listener.settings_.host_allowed && request.HasHeader("Host") &&
             !listener.settings_.host_allowed(HostName(request.Header("Host")))) {
    reply.answer = Plain(421, "this server does not answer for that host name\n");
  } else {
    try {
      reply = listener.handler_(request, connection->client);
    } catch (const std::exception&) {
      reply.answer = Plain(500, "the request failed\n");
    }
  }
  if (reply.take_over) {
    reply.take_over(std::move(connection->socket));
    listener.loop_->Release(connection);
    return;
  }
  connection->reply.bytes = HttpAnswerBytes(reply.answer);
  connection->reply_deadline =
      Clock::now() + std::chrono::seconds(listener.settings_.send_timeout_s +
                                          connection->reply.Size() / kSlowestReader);
  int error_number = 0;
  switch (SendSome(*connection, &error_number)) {
    case SendProgress::kFailed:
      listener.protocol_->SocketFailed("发送数据(Send)", error_number);
      listener.loop_->Release(connection);
      return;
    case SendProgress::kBlocked:
      connection->phase = Connection::Phase::kSending;
      listener.loop_->HandBack(connection);
      return;
    case SendProgress::kDone:
      connection->reply_done = true;
      break;
  }
  if (connection->input_complete) {
    listener.loop_->Release(connection);
    return;
  }
  // What the client still sends (a body refused before it came) is drained, so that
  // the close does not reset the answer away.
  shutdown(connection->socket.Get(), SHUT_WR);
  connection->phase = Connection::Phase::kLingering;
  listener.loop_->HandBack(connection);
}

}  // namespace ludora
