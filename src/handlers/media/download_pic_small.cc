// "protocoldownloadpicsmall=": one event photo as a small picture.
#include "handlers/media/file_reply_handlers.h"
#include "handlers/media/photo_path.h"
#include "handlers/media/reply_file.h"

namespace ludora {

Outcome HandleDownloadPicSmall(Request& request, const HandlerContext& context) {
  return ReplyWithStoreFile(request, context, PhotoStorePath(request.target, "smallpic=", "small"),
                            FileHeader::kMsword);
}

}  // namespace ludora
