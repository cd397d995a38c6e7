// wechat_fake: local HTTPS stand-ins for WeChat's code-to-session service and WeChat
// Pay, for the tests and the sandbox of scripts/run. Run without arguments for usage.
//
// Like WeChat's servers it keeps connections open for further requests (HTTP/1.1
// keep-alive), and it counts the TLS handshakes it completes (--stats-file), so tests can
// see how many connections their clients opened.
//
// With --v3-merchant-cert it speaks WeChat Pay's API v3 as well (JSON, RSA signatures both
// ways, sealed notifications), over the same trades.
//
// With --hold-payment, orders wait for the sandbox's pay step (GET or POST
// /sandbox/pay?out_trade_no=X[&total_fee=N][&notify=0][&late=1]), which stands in for the
// user paying in WeChat; with --notify, each payment is notified to the order's
// notify_url. With --client-ca, every handshake asks for a client certificate, and
// refunds need one that CA signed.
//
// It listens until SIGTERM or SIGINT. A stop releases stalled requests and abandons
// pending notifications at once, and the process ends within a few seconds even if a
// client keeps its connection open.
// The app secrets and the merchant key come from a private file (--secrets-file), never
// from the command line, and the request log masks them.
//
// Exit status: 0 after a clean stop, 1 when it cannot start (certificate, port, files,
// among them a secrets file open to others or badly written), 2 for a bad command line,
// 3 when a stop had to cut lingering connections short.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "client_auth.h"
#include "connection_cut.h"
#include "fake_options.h"
#include "handshake_count.h"
#include "login_service.h"
#include "notifier.h"
#include "pay_service.h"
#include "request_log.h"
#include "secrets_file.h"
#include "stall_gate.h"
#include "v3_keys.h"

namespace ludora::fake {
namespace {

constexpr std::chrono::seconds kStall{60};
constexpr std::chrono::seconds kStopLimit{3};  // after a stop signal, the longest wait
constexpr int kStopForcedStatus = 3;           // the exit status when that wait ran out
// Stalled requests and open connections (idle ones too, between their requests) each
// hold one.
constexpr std::size_t kWorkers = 64;
// Requests one connection may carry. httplib's default of 5 would close a connection
// after five requests, where WeChat's front ends keep it for many.
constexpr std::size_t kKeepAliveRequests = 1000;
// How long an idle connection is kept. Shorter than WeChat's, because a stop waits for
// idle connections to time out, and must end within kStopLimit.
constexpr time_t kKeepAliveSeconds = 2;

struct Services {
  Services(const FakeOptions& fake_options, const FakeSecrets& fake_secrets, const FakeV3Keys* v3)
      : options(fake_options),
        secrets(fake_secrets),
        log(options.request_log),
        pay(options.merchant_id, secrets.merchant_key, secrets.apps, options.hold_payment, v3),
        v3_keys(v3) {
    if (options.notify) notifier.emplace(log);
  }

  // Queues payment's notification, when there is one and notifications are on.
  void Notify(std::optional<Payment> payment) {
    if (payment && notifier) notifier->Send(std::move(*payment));
  }

  const FakeOptions& options;
  const FakeSecrets& secrets;
  RequestLog log;
  StallGate stall;
  PayService pay;
  const FakeV3Keys* v3_keys;  // null without API v3
  CutPlan cuts;
  std::optional<Notifier> notifier;  // with --notify; after log, which it writes to
};

std::string RawQuery(const std::string& target) {
  std::size_t mark = target.find('?');
  return mark == std::string::npos ? "" : target.substr(mark + 1);
}

void ServeLogin(Services& services, const httplib::Request& request, httplib::Response& response) {
  std::string query = RawQuery(request.target);
  QueryFields fields = SplitRawQuery(query);
  services.log.Write(request.path, query, fields);
  LoginAnswer answer = AnswerLogin(services.secrets.apps, fields);
  if (answer.stall && !services.stall.Wait(kStall)) {
    response.status = 503;
    return;
  }
  auto code = fields.find("js_code");
  Cut cut = services.cuts.Take(code == fields.end() ? "" : code->second);
  AnswerOrCut(cut, request, response, answer.body, "application/json");
}

// Serves a pay call: logs it, refuses a bad one, else answers with answer(fields); an
// answer of nullopt (a stall cut short by a stop) sends no document. by_trade: the call
// names a trade (out_trade_no), as all but the refund query must.
template <typename Answer>
void ServePay(Services& services, const httplib::Request& request, httplib::Response& response,
              Answer answer, bool by_trade = true) {
  std::optional<PayFields> fields = ParsePayXml(request.body);
  services.log.Write(request.path, RawQuery(request.target), fields.value_or(PayFields{}));
  std::optional<std::string> body = services.pay.Refusal(fields, by_trade);
  if (!body) body = answer(*fields);
  if (!body) {
    response.status = 503;
    return;
  }
  std::string token;
  for (const char* name : {"out_refund_no", "out_trade_no"}) {
    if (token.empty() && fields && fields->count(name) != 0) token = fields->at(name);
  }
  AnswerOrCut(services.cuts.Take(token), request, response, *body, "text/xml");
}

// A unified order, held back first when its openid asks to stall.
std::optional<std::string> PlaceOrder(Services& services, const PayFields& order) {
  auto openid = order.find("openid");
  bool stall = openid != order.end() && openid->second.find("STALL") != std::string::npos;
  if (stall && !services.stall.Wait(kStall)) return std::nullopt;
  PayService::PlacedOrder placed = services.pay.PlaceOrder(order);
  services.Notify(std::move(placed.payment));
  return placed.answer;
}

void AnswerJson(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

bool IsFee(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// The pay step: pays a placed trade (total_fee overrides the fee paid) and, unless
// notify=0 or notifications are off, has it notified. Answers 200 with
//   {"out_trade_no":"X","total_fee":"N","transaction_id":"42...","notify":true|false}
// for a trade paid now or before, 404 {"error":"unknown trade"} for a trade never placed,
// 409 {"error":"order closed"} for a closed one, 409
//   {"error":"order expired","time_expire":"yyyyMMddHHmmss"}
// for one past its time_expire (China time) unless late=1, 400 for a missing trade
// number, a fee that is not a whole number of fen, or a late other than 0 or 1.
// Parameters come from the query string as they stand, for POST too.
void ServePayStep(Services& services, const httplib::Request& request,
                  httplib::Response& response) {
  std::string query = RawQuery(request.target);
  QueryFields fields = SplitRawQuery(query);
  services.log.Write(request.path, query, fields);
  const std::string trade_no = fields["out_trade_no"];
  auto fee = fields.find("total_fee");
  if (trade_no.empty()) {
    AnswerJson(response, 400, R"({"error":"missing out_trade_no"})");
    return;
  }
  if (fee != fields.end() && !IsFee(fee->second)) {
    AnswerJson(response, 400, R"({"error":"total_fee wants a whole number of fen"})");
    return;
  }
  auto late = fields.find("late");
  if (late != fields.end() && late->second != "0" && late->second != "1") {
    AnswerJson(response, 400, R"({"error":"late wants 0 or 1"})");
    return;
  }
  PayService::PayStep step = services.pay.Pay(
      trade_no, fee == fields.end() ? "" : fee->second, late != fields.end() && late->second == "1");
  switch (step.result) {
    case PayService::PayStep::kPaid: break;
    case PayService::PayStep::kUnknown:
      AnswerJson(response, 404, R"({"error":"unknown trade"})");
      return;
    case PayService::PayStep::kClosed:
      AnswerJson(response, 409, R"({"error":"order closed"})");
      return;
    case PayService::PayStep::kExpired:
      AnswerJson(response, 409, R"({"error":"order expired","time_expire":)" +
                                    JsonString(step.time_expire) + "}");
      return;
  }
  std::optional<Payment>& payment = step.payment;
  bool notify = services.notifier.has_value() && fields["notify"] != "0";
  AnswerJson(response, 200,
             "{\"out_trade_no\":" + JsonString(trade_no) +
                 ",\"total_fee\":" + JsonString(payment->total_fee) +
                 ",\"transaction_id\":" + JsonString(payment->transaction_id) +
                 ",\"notify\":" + (notify ? "true" : "false") + "}");
  if (notify) services.Notify(std::move(payment));
}

// The members of a v3 body as the request log shows fields: strings and numbers as text,
// nested ones by their dotted names ("amount.total").
void FlattenJson(const nlohmann::json& json, const std::string& prefix,
                 std::map<std::string, std::string>* fields) {
  for (const auto& [name, value] : json.items()) {
    const std::string key = prefix.empty() ? name : prefix + "." + name;
    if (value.is_object()) {
      FlattenJson(value, key, fields);
    } else {
      (*fields)[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
}

// Serves a v3 call: logs it (its body's members as fields, with those of named, taken
// from the path), refuses one whose Authorization does not check out, else answers with
// answer(); nullopt (a stall cut short by a stop) sends no answer.
template <typename Answer>
void ServeV3(Services& services, const httplib::Request& request, httplib::Response& response,
             const std::map<std::string, std::string>& named, Answer answer) {
  std::map<std::string, std::string> fields = SplitRawQuery(RawQuery(request.target));
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_object()) FlattenJson(body, "", &fields);
  for (const auto& [name, value] : named) fields[name] = value;
  services.log.Write(request.path, RawQuery(request.target), fields);
  std::optional<V3Reply> reply = services.pay.V3Refusal(
      request.get_header_value("Authorization"), request.method, request.target, request.body);
  if (!reply) reply = answer();
  if (!reply) {
    response.status = 503;
    return;
  }
  response.status = reply->status;
  for (const auto& [name, value] : reply->headers) response.set_header(name, value);
  std::string token;
  for (const char* name : {"out_refund_no", "out_trade_no"}) {
    if (token.empty() && fields.count(name) != 0) token = fields.at(name);
  }
  if (reply->status == 204) return;
  AnswerOrCut(services.cuts.Take(token), request, response, reply->body, "application/json");
}

void AddV3Routes(httplib::Server& server, Services& services) {
  using httplib::Request;
  using httplib::Response;
  server.Post("/v3/pay/transactions/jsapi", [&](const Request& q, Response& r) {
    ServeV3(services, q, r, {}, [&]() -> std::optional<V3Reply> {
      const nlohmann::json order = nlohmann::json::parse(q.body, nullptr, false);
      const std::string openid = order.is_object() ? order.value("/payer/openid"_json_pointer, "")
                                                   : "";
      if (openid.find("STALL") != std::string::npos && !services.stall.Wait(kStall)) {
        return std::nullopt;
      }
      std::optional<Payment> payment;
      V3Reply reply = services.pay.PlaceOrderV3(q.body, &payment);
      services.Notify(std::move(payment));
      return reply;
    });
  });
  server.Get(R"(/v3/pay/transactions/out-trade-no/([^/]+))", [&](const Request& q, Response& r) {
    const std::string trade_no = q.matches[1];
    ServeV3(services, q, r, {{"out_trade_no", trade_no}}, [&]() -> std::optional<V3Reply> {
      return services.pay.QueryOrderV3(trade_no, q.get_param_value("mchid"));
    });
  });
  server.Post(R"(/v3/pay/transactions/out-trade-no/([^/]+)/close)",
              [&](const Request& q, Response& r) {
                const std::string trade_no = q.matches[1];
                ServeV3(services, q, r, {{"out_trade_no", trade_no}},
                        [&]() -> std::optional<V3Reply> {
                          return services.pay.CloseOrderV3(trade_no, q.body);
                        });
              });
  server.Post("/v3/refund/domestic/refunds", [&](const Request& q, Response& r) {
    ServeV3(services, q, r, {}, [&]() -> std::optional<V3Reply> {
      std::optional<Payment> notice;
      V3Reply reply = services.pay.RefundV3(q.body, services.notifier.has_value(), &notice);
      services.Notify(std::move(notice));
      return reply;
    });
  });
  server.Get(R"(/v3/refund/domestic/refunds/([^/]+))", [&](const Request& q, Response& r) {
    const std::string refund_no = q.matches[1];
    ServeV3(services, q, r, {{"out_refund_no", refund_no}}, [&]() -> std::optional<V3Reply> {
      return services.pay.QueryRefundV3(refund_no);
    });
  });
  server.Get("/v3/certificates", [&](const Request& q, Response& r) {
    ServeV3(services, q, r, {}, [&]() -> std::optional<V3Reply> {
      return services.pay.CertificatesV3();
    });
  });
}

void ServeUnknown(Services& services, const httplib::Request& request, httplib::Response& response) {
  services.log.Write(request.path, RawQuery(request.target), {});
  response.status = 404;
  response.set_content("not found", "text/plain");
}

void AddRoutes(httplib::Server& server, Services& services) {
  using httplib::Request;
  using httplib::Response;
  server.Get("/sns/jscode2session",
             [&](const Request& q, Response& r) { ServeLogin(services, q, r); });
  server.Post("/pay/unifiedorder", [&](const Request& q, Response& r) {
    ServePay(services, q, r, [&](const PayFields& f) { return PlaceOrder(services, f); });
  });
  server.Post("/pay/orderquery", [&](const Request& q, Response& r) {
    ServePay(services, q, r, [&](const PayFields& f) {
      return std::optional<std::string>(services.pay.QueryOrder(f));
    });
  });
  server.Post("/pay/closeorder", [&](const Request& q, Response& r) {
    ServePay(services, q, r, [&](const PayFields& f) {
      return std::optional<std::string>(services.pay.CloseOrder(f));
    });
  });
  server.Post("/secapi/pay/refund", [&](const Request& q, Response& r) {
    const bool certified = PresentedClientCertificate(q);
    ServePay(services, q, r, [&](const PayFields& f) {
      return std::optional<std::string>(services.pay.Refund(f, certified));
    });
  });
  server.Post("/pay/refundquery", [&](const Request& q, Response& r) {
    ServePay(
        services, q, r,
        [&](const PayFields& f) { return std::optional<std::string>(services.pay.QueryRefund(f)); },
        false);
  });
  if (services.v3_keys != nullptr) AddV3Routes(server, services);
  server.Get("/sandbox/pay", [&](const Request& q, Response& r) { ServePayStep(services, q, r); });
  server.Post("/sandbox/pay",
              [&](const Request& q, Response& r) { ServePayStep(services, q, r); });
  server.Get(".*", [&](const Request& q, Response& r) { ServeUnknown(services, q, r); });
  server.Post(".*", [&](const Request& q, Response& r) { ServeUnknown(services, q, r); });
}

// Binds to the configured port (or a free one); the port, or -1 when binding failed.
int Bind(httplib::Server& server, const FakeOptions& options) {
  if (options.port == 0) return server.bind_to_any_port(options.address);
  return server.bind_to_port(options.address, options.port) ? options.port : -1;
}

// Writes the port through a temporary file and a rename, so a reader polling for the
// file never sees it half written.
bool WritePortFile(const std::string& path, int port) {
  if (path.empty()) return true;
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Waits for SIGTERM or SIGINT (blocked in every thread), then stops the server. stop()
// does nothing before the server runs, so it is repeated until serving has ended; past
// kStopLimit the process ends at once (status kStopForcedStatus) rather than hang
// whoever stops it.
void StopOnSignal(const sigset_t& signals, httplib::Server& server, Services& services,
                  const std::atomic<bool>& served) {
  int number = 0;
  sigwait(&signals, &number);
  services.stall.Release();
  if (services.notifier) services.notifier->Stop();
  auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  while (!served) {
    server.stop();
    if (std::chrono::steady_clock::now() > deadline) _exit(kStopForcedStatus);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Run(const FakeOptions& options, const FakeSecrets& secrets) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  signal(SIGPIPE, SIG_IGN);

  httplib::SSLServer server(options.cert_file.c_str(), options.key_file.c_str());
  if (!server.is_valid()) {
    std::cerr << "wechat_fake: cannot load certificate " << options.cert_file << " / key "
              << options.key_file << "\n";
    return 1;
  }
  if (!options.client_ca.empty() &&
      !AskForClientCertificates(server.ssl_context(), options.client_ca)) {
    std::cerr << "wechat_fake: cannot load the client CA " << options.client_ca << "\n";
    return 1;
  }
  HandshakeCounter handshakes(options.stats_file);
  if (!handshakes.Watch(server.ssl_context())) {
    std::cerr << "wechat_fake: cannot write stats file " << options.stats_file << "\n";
    return 1;
  }
  std::unique_ptr<FakeV3Keys> v3;
  if (!options.v3_merchant_cert.empty()) {
    std::string error;
    v3 = FakeV3Keys::Load({options.v3_merchant_cert, options.v3_wechatpay_key,
                           options.v3_wechatpay_key_id, options.v3_platform_key,
                           options.v3_platform_cert, options.v3_signer},
                          secrets.v3_key, &error);
    if (!v3) {
      std::cerr << "wechat_fake: " << error << "\n";
      return 1;
    }
  }
  Services services(options, secrets, v3.get());
  if (!services.log.ok()) {
    std::cerr << "wechat_fake: cannot open request log " << options.request_log << "\n";
    return 1;
  }
  AddRoutes(server, services);
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  // An answer goes out in pieces (headers, then body); on a kept connection Nagle's
  // algorithm would hold the body back until the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);

  int port = Bind(server, options);
  if (port < 0) {
    std::cerr << "wechat_fake: cannot listen on " << options.address << ":" << options.port << "\n";
    return 1;
  }
  if (!WritePortFile(options.port_file, port)) {
    std::cerr << "wechat_fake: cannot write port file " << options.port_file << "\n";
    return 1;
  }
  std::cout << "wechat_fake listening on https://" << options.address << ":" << port << std::endl;

  std::atomic<bool> served = false;
  std::thread stopper([&] { StopOnSignal(signals, server, services, served); });
  bool clean = server.listen_after_bind();
  served = true;
  kill(getpid(), SIGTERM);  // wakes the stopper if serving ended without a signal
  stopper.join();
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace ludora::fake

int main(int argc, char** argv) {
  ludora::fake::FakeOptions options;
  std::string error;
  if (!ludora::fake::ParseFakeOptions({argv + 1, argv + argc}, &options, &error)) {
    std::cerr << "wechat_fake: " << error << "\n" << ludora::fake::kFakeUsage;
    return 2;
  }
  std::optional<ludora::fake::FakeSecrets> secrets =
      ludora::fake::ReadSecretsFile(options.secrets_file, &error);
  if (!secrets) {
    std::cerr << "wechat_fake: " << error << "\n";
    return 1;
  }
  return ludora::fake::Run(options, *secrets);
}
