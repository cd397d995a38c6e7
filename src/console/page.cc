// A page's request and answer.
#include "console/page.h"

namespace ludora {

PooledSession* PageRequest::Database() {
  if (!tried_) {
    tried_ = true;
    if (std::optional<PooledSession> session = databases_.Acquire("sporters")) {
      session_.emplace(std::move(*session));
    }
  }
  return session_ ? &*session_ : nullptr;
}

bool PageRequest::Audit(PooledSession& session, std::string action, std::string competition_name,
                        std::string row, std::string detail) const {
  const AuditEntry entry{account != nullptr ? account->name : "",
                         address,
                         std::move(action),
                         std::move(competition_name),
                         std::move(row),
                         std::move(detail)};
  return WriteAudit(session, entry, now);
}

AuditStep PageRequest::AuditOf(std::string action, std::string competition_name, std::string row,
                               std::string detail) const {
  return AuditWith({account != nullptr ? account->name : "", address, std::move(action),
                    std::move(competition_name), std::move(row), std::move(detail)},
                   now);
}

PageReply Redirect(std::string path, std::string flash, bool is_error) {
  PageReply reply;
  reply.status = 303;
  reply.redirect = std::move(path);
  reply.flash = std::move(flash);
  reply.flash_is_error = is_error;
  return reply;
}

}  // namespace ludora
