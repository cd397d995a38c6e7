// "protocolregulation=": an event's regulation document. The mini-program writes the
// 9-character event folder right after the command word, which it puts behind "/" and
// one more character, so the folder is cut at a fixed position.
#include <string>

#include "data/store_layout.h"
#include "handlers/media/file_reply_handlers.h"
#include "handlers/media/reply_file.h"
#include "handlers/media/target_piece.h"

namespace ludora {
namespace {

constexpr size_t kEventPosition = 21;
constexpr size_t kEventLength = 9;

}  // namespace

Outcome HandleRegulation(Request& request, const HandlerContext& context) {
  std::string_view event = TargetPiece(request.target, kEventPosition, kEventLength);
  // A target that ends at the command word names no event; left empty, the folder would
  // drop out of the path and a document lying directly in ZPVcertificate would be sent.
  if (event.empty()) return Outcome::kGaveUp;
  return ReplyWithStoreFile(request, context, RegulationFile(event), FileHeader::kMsword);
}

}  // namespace ludora
