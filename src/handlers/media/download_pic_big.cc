// "protocoldownloadpicbig=": one event photo in full size.
#include "handlers/media/file_reply_handlers.h"
#include "handlers/media/photo_path.h"
#include "handlers/media/reply_file.h"

namespace ludora {

Outcome HandleDownloadPicBig(Request& request, const HandlerContext& context) {
  return ReplyWithStoreFile(request, context, PhotoStorePath(request.target, "bigpic=", "big"),
                            FileHeader::kMsword);
}

}  // namespace ludora
