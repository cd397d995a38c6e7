// The route table's fixed word order. The mini-programs were written against this order:
// the first word found anywhere in the target wins, so it must never change.
#include "server/route_table.h"

namespace ludora {

RouteTable::RouteTable()
    : entries_{{
          {"protocolcompetitionname="},  {"protocolcompetitionname3="},
          {"protocoltrackname"},         {"protocolgrouplist"},
          {"mreportselect"},             {"protocolenrollin"},
          {"protocolenrollzz"},          {"protocolenroll3"},
          {"mreportin"},                 {"enrollcheck="},
          {"enrollcheck3="},             {"enrollinfill"},
          {"protocolinquiry"},           {"protocolcertificate="},
          {"protocolregulation="},       {"protocoltradeno"},
          {"protocolgettrack"},          {"protocolopenid"},
          {"protocolsavelocation"},      {"protocolonlinemarathon"},
          {"protocolonejpg="},           {"protocolcameraman"},
          {"protocol9picname"},          {"protocoldownloadpicsmall="},
          {"protocoldownloadpicbig="},
      }} {}

bool RouteTable::Register(std::string_view word, Handler handler) {
  for (Entry& entry : entries_) {
    if (entry.word == word) {
      entry.handler = handler;
      return true;
    }
  }
  return false;
}

const RouteTable::Entry* RouteTable::Find(std::string_view target) const {
  for (const Entry& entry : entries_) {
    if (target.find(entry.word) != std::string_view::npos) return &entry;
  }
  return nullptr;
}

}  // namespace ludora
