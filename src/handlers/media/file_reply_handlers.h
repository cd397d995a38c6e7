// The command words that answer with a stored file sent whole: event photos in two sizes,
// the one fixed picture, an event's regulation document and a participant's certificate.
// Each sends nothing when its path names no file or would lead out of the store.
#pragma once

#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// "protocoldownloadpicbig=": ZPVpicture/<date><numnum>/<name9pic>/big/<bigpic>.jpg,
// under the application/msword header.
Outcome HandleDownloadPicBig(Request& request, const HandlerContext& context);

// "protocoldownloadpicsmall=": the same photo from the small/ folder, named by "smallpic=".
Outcome HandleDownloadPicSmall(Request& request, const HandlerContext& context);

// "protocolonejpg=": the fixed picture 1.jpg at the top of the store; reads no parameters.
Outcome HandleOneJpg(Request& request, const HandlerContext& context);

// "protocolregulation=": ZPVcertificate/<event>/saicheng.doc, the event folder being the
// 9 characters at position 21 of the target (fewer when the target ends sooner; none
// names no file); application/msword header.
Outcome HandleRegulation(Request& request, const HandlerContext& context);

// "protocolcertificate=": ZPVcertificate/<event>/<name>.jpg, the event folder being the 9
// characters at position 22 of the target and the name the 6 after them (each shorter
// when the target ends sooner; an empty one names no file); sent under the text/html
// header although it is a JPEG picture.
Outcome HandleCertificate(Request& request, const HandlerContext& context);

}  // namespace ludora
