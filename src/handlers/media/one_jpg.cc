// "protocolonejpg=": the one fixed picture at the top of the store.
#include "handlers/media/file_reply_handlers.h"
#include "handlers/media/reply_file.h"

namespace ludora {

Outcome HandleOneJpg(Request& request) {
  return ReplyWithStoreFile(request, "1.jpg", FileHeader::kMsword);
}

}  // namespace ludora
