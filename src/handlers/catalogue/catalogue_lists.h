// The catalogue: the lists the mini-program fills its pickers from. Each handler reads
// the "competition" database and answers with JSON; none writes anything.
#pragma once

#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// "protocolcompetitionname=": every row of list as {"pn":[competition item,...]}.
Outcome HandleCompetitionList(Request& request, const HandlerContext& context);

// "protocolcompetitionname3=": the same for list3.
Outcome HandleCompetitionList3(Request& request, const HandlerContext& context);

// "protocoltrackname": every row of track as {"pn":[track item,...]}.
Outcome HandleTrackList(Request& request, const HandlerContext& context);

// "protocolgrouplist": the ten group names of the competition named by the bare key
// "competitionid", as {"grouparray":[ten strings]}. Gives up without a reply when the
// key is absent or empty, or no competition has that id.
Outcome HandleGroupList(Request& request, const HandlerContext& context);

}  // namespace ludora
