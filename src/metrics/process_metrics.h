// The metrics of this process: plain structs that every part of the server records into
// and the admin listener reads. There is one set per process (Metrics()), made on first
// use and never destroyed, so threads may still record while the process ends.
// Recording is lock-free and thread-safe.
#pragma once

#include <cstdint>

#include "metrics/metrics.h"

namespace ludora {

// Protocol requests, by command word (its index in the command table) and outcome.
struct RequestMetrics {
  static constexpr int kMaxWords = 32;
  static constexpr int kNoWord = kMaxWords;  // a request line that names no command word
  // replied: the whole reply went out; closed: the connection closed without one (a
  // silent close, a time-out, a client gone); error: the handler met a failure of the
  // database, WeChat or the store, whatever it answered.
  enum Outcome { kReplied, kClosed, kError, kOutcomes };
  static constexpr const char* kOutcomeNames[kOutcomes] = {"replied", "closed", "error"};

  Counter requests[kMaxWords + 1][kOutcomes];
  Histogram seconds[kMaxWords + 1];  // from accept to the end of the request
  Counter bytes_sent;
  SecondCounts per_second;  // requests ended, by second
};

// Calls to WeChat: the login (code to openid) and WeChat Pay (orders and order queries).
struct WechatMetrics {
  enum Service { kLogin, kPay, kServices };
  static constexpr const char* kServiceNames[kServices] = {"login", "pay"};
  // ok: WeChat answered and said yes; refused: it answered no (an error code, a
  // FAIL); unreachable: no usable answer (connection, TLS, time-out, bad reply).
  enum Result { kOk, kRefused, kUnreachable, kResults };
  static constexpr const char* kResultNames[kResults] = {"ok", "refused", "unreachable"};

  Counter calls[kServices][kResults];
  Histogram seconds[kServices];
};

struct PaymentMetrics {
  // Where a payment's confirmation came from.
  enum Source { kConfirmationWord, kNotification, kReconciliation, kSources };
  static constexpr const char* kSourceNames[kSources] = {"confirmation_word", "notification",
                                                         "reconciliation"};
  Counter confirmed[kSources];
};

// Places of limited groups given back, and the orders closed and refunds made for them.
struct PlaceMetrics {
  // The release round's closes of lapsed orders: closed (or found closed, or unpayable),
  // paid (just in time: confirmed), failed (nothing known: asked again next round).
  enum Close { kClosed, kPaid, kCloseFailed, kCloses };
  static constexpr const char* kCloseNames[kCloses] = {"closed", "paid", "failed"};
  // Refunds of payments that came after their places had gone to others: due (found),
  // accepted by WeChat Pay, refunded (the money reached the payer), failed (no answer or
  // a refusal: asked again), manual (WeChat Pay could not pay it back: the merchant must).
  enum Refund { kDue, kAccepted, kRefunded, kRefundFailed, kManual, kRefunds };
  static constexpr const char* kRefundNames[kRefunds] = {"due", "accepted", "refunded",
                                                         "failed", "manual"};
  Counter closes[kCloses];
  Counter released;  // holds whose places were given back
  Counter refunds[kRefunds];
};

struct ProcessMetrics {
  RequestMetrics requests;
  WechatMetrics wechat;
  Counter enrollments_stored;
  // Enrollments answered without an order, by why: kRefusedReasons names them.
  static constexpr int kRefusedReasons = 2;
  static constexpr const char* kRefusedReasonNames[kRefusedReasons] = {"full", "repeat"};
  enum RefusedReason { kFull, kRepeat };
  Counter enrollments_refused[kRefusedReasons];
  Counter writes_refused;  // writes closed unanswered: their client went over its rate
  Counter logins_refused;  // login words closed unanswered: their client went over its rate
  PaymentMetrics payments;
  PlaceMetrics places;
  int64_t start_time = 0;   // Unix time of the first use: the program's start
};

ProcessMetrics& Metrics();

}  // namespace ludora
