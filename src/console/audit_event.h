// What the console's enrollment and money functions ask to be written to the audit log
// before they show or hand out what the log must account for: a row with its telephone
// and ID-card numbers in full, an export, a refund. Who asked, when and from which address
// are known to the writer (the page handler's session), not to these functions.
//
// Ownership: plain values. An AuditWriter is called on the caller's thread, once per
// event, before the event's data leaves the function that writes it.
#pragma once

#include <functional>
#include <string>

namespace ludora {

struct AuditEvent {
  std::string action;       // "reveal", "export csv", "export xlsx", "refund"
  std::string competition;  // the competition it concerns
  std::string row;          // the enrollment row's number (`rowid`), "" for none
  std::string detail;       // what else it took: an export's filter, a refund's reason
};

// Writes event to the audit log; false when it could not, and then the function that
// asked goes no further: nothing is shown, exported or refunded without its entry.
using AuditWriter = std::function<bool(const AuditEvent& event)>;

}  // namespace ludora
