// "protocolonejpg=": the one fixed picture at the top of the store.
#include "handlers/media/file_reply_handlers.h"
#include "handlers/media/reply_file.h"

namespace ludora {

Outcome HandleOneJpg(Request& request, const HandlerContext& context) {
  return ReplyWithStoreFile(request, context, "1.jpg", FileHeader::kMsword);
}

}  // namespace ludora
