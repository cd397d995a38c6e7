// Track files and publicity notices: handlers that read text files of the store, never
// the database. Store text arrives in `store.text_encoding` and leaves as UTF-8; every
// reply is well-formed JSON.
#pragma once

#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// "protocolgettrack": the points of track "trackid=" as
// {"points":[{"longitude":n,"latitude":n},...]}, one per line group of its track file,
// in file order. A group whose longitude or latitude is not a JSON number is left out.
// Gives up without a reply when the track file cannot be read.
Outcome HandleTrackPoints(Request& request, const HandlerContext& context);

// "mreportselect": every notice of the publicity folder, by name, as
// {"pn":[{"checked":"true","name":line2 + "--" + line3,"filename":title},...]}. A
// notice that cannot be read is left out; a missing folder gives {"pn":[]}.
Outcome HandleNoticeList(Request& request, const HandlerContext& context);

// "mreportin": page "pagenum=" (from 0) of the records of notice "filename=", ten a
// page, the heading group on no page, as
// {"listData":[{"rank":..,"code":..,"name":..,"result":..},...]}. Gives up without a
// reply when the notice cannot be read.
Outcome HandleNoticePage(Request& request, const HandlerContext& context);

}  // namespace ludora
