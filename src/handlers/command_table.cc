// The command table. A word found anywhere in the target selects its entry, and earlier
// entries win: "protocolcompetitionname=" must stand before "protocolcompetitionname3="
// would otherwise, "enrollcheck=" before "enrollcheck3=", and so on. Each entry also says
// what its handler waits on, so the worker pool can keep stalled upstreams from taking
// every worker, whether it stores what the client sends, so each client's writes can be
// held to a rate, and whether it exchanges a login code at WeChat, which each client may
// make the server do only at a rate too; and whether it replies with one store file found
// by name, which the server may send from the thread that read the request.
#include "handlers/command_table.h"

#include <array>
#include <vector>

#include "handlers/catalogue/catalogue_lists.h"
#include "handlers/enrollment/enroll_handlers.h"
#include "handlers/media/browsing_handlers.h"
#include "handlers/media/file_reply_handlers.h"
#include "handlers/media/listing_and_inquiry.h"
#include "handlers/participants/activity_records.h"
#include "handlers/participants/enrollment_queries.h"
#include "handlers/participants/openid_reply.h"
#include "handlers/participants/trade_confirm.h"

namespace ludora {
namespace {

constexpr Upstream kStore = Upstream::kNone;
constexpr Upstream kDatabase = Upstream::kDatabase;
constexpr Upstream kWechat = Upstream::kWechat;
constexpr bool kWrites = true;
constexpr bool kReads = false;
constexpr bool kLogsIn = true;
constexpr bool kNoLogin = false;
constexpr bool kOneFile = true;

constexpr std::array<CommandRow, 25> kCommands = {{
    {"protocolcompetitionname=", HandleCompetitionList, kDatabase},
    {"protocolcompetitionname3=", HandleCompetitionList3, kDatabase},
    {"protocoltrackname", HandleTrackList, kDatabase},
    {"protocolgrouplist", HandleGroupList, kDatabase},
    {"mreportselect", HandleNoticeList, kStore},
    {"protocolenrollin", HandleEnrollIn, kWechat, kWrites, kLogsIn},
    {"protocolenrollzz", HandleEnrollZz, kWechat, kWrites, kLogsIn},
    {"protocolenroll3", HandleEnroll3, kWechat, kWrites, kLogsIn},
    {"mreportin", HandleNoticePage, kStore},
    {"enrollcheck=", HandleEnrollCheck, kWechat, kReads, kLogsIn},
    {"enrollcheck3=", HandleEnrollCheck3, kWechat, kReads, kLogsIn},
    {"enrollinfill", HandleEnrollInfill, kWechat, kReads, kLogsIn},
    {"protocolinquiry", HandleResultInquiry, kStore},
    {"protocolcertificate=", HandleCertificate, kStore, kReads, kNoLogin, kOneFile},
    {"protocolregulation=", HandleRegulation, kStore, kReads, kNoLogin, kOneFile},
    {"protocoltradeno", HandleTradeConfirm, kWechat, kWrites},
    {"protocolgettrack", HandleTrackPoints, kStore},
    {"protocolopenid", HandleOpenid, kWechat, kReads, kLogsIn},
    {"protocolsavelocation", HandleSaveLocation, kDatabase, kWrites},
    {"protocolonlinemarathon", HandleOnlineMarathon, kDatabase, kWrites},
    {"protocolonejpg=", HandleOneJpg, kStore, kReads, kNoLogin, kOneFile},
    {"protocolcameraman", HandlePhotographerList, kStore},
    {"protocol9picname", HandlePictureNames, kStore},
    {"protocoldownloadpicsmall=", HandleDownloadPicSmall, kStore, kReads, kNoLogin, kOneFile},
    {"protocoldownloadpicbig=", HandleDownloadPicBig, kStore, kReads, kNoLogin, kOneFile},
}};

}  // namespace

std::span<const CommandRow> CommandTable() { return kCommands; }

RouteTable CommandRoutes(const HandlerContext& context) {
  std::vector<Command> commands;
  commands.reserve(kCommands.size());
  for (const CommandRow& row : kCommands) {
    const CommandHandler serve = row.handler;
    commands.push_back({row.word,
                        [serve, &context](Request& request) { return serve(request, context); },
                        row.upstream, row.writes, row.logs_in, row.one_file});
  }
  return RouteTable(commands);
}

}  // namespace ludora
