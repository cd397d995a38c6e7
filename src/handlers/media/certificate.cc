// "protocolcertificate=": a participant's certificate picture. The mini-program writes the
// 9-character event folder and the 6-character certificate name right after the command
// word, which it puts behind "/" and one more character, so both are cut at fixed
// positions. The picture goes out under the text/html header, as the mini-program expects.
#include <string>

#include "data/store_layout.h"
#include "handlers/media/file_reply_handlers.h"
#include "handlers/media/reply_file.h"
#include "handlers/media/target_piece.h"

namespace ludora {
namespace {

constexpr size_t kEventPosition = 22;
constexpr size_t kEventLength = 9;
constexpr size_t kNamePosition = 31;
constexpr size_t kNameLength = 6;

}  // namespace

Outcome HandleCertificate(Request& request, const HandlerContext& context) {
  std::string_view event = TargetPiece(request.target, kEventPosition, kEventLength);
  std::string_view name = TargetPiece(request.target, kNamePosition, kNameLength);
  // An empty piece names no folder or picture; left in, it would make the path reach
  // another folder or a bare ".jpg".
  if (event.empty() || name.empty()) return Outcome::kGaveUp;
  return ReplyWithStoreFile(request, context, CertificateFile(event, name), FileHeader::kHtml);
}

}  // namespace ludora
