// File replies.
#include "handlers/media/reply_file.h"

#include <sys/stat.h>

#include <utility>

#include "server/reply.h"

namespace ludora {
namespace {

std::string FileReplyHeader(FileHeader header, const std::string& date, long long size) {
  return header == FileHeader::kMsword ? FileReplyHeaderMsword(date, size)
                                       : FileReplyHeaderHtml(date, size);
}

}  // namespace

void SendFileReply(Request& request, UniqueFd file, const struct stat& status,
                   FileHeader header) {
  // This one value goes into both the header text and file_size, so the two cannot disagree.
  const long long size = status.st_size;
  // The Last-Modified line holds whole seconds only; file_modified below keeps the full timestamp,
  // nanoseconds included.
  request.reply.bytes += FileReplyHeader(header, request.worker_start_date, size) +
                         LastModifiedLine(HttpDate(status.st_mtim.tv_sec, kFileDateFormat));
  // The reply owns the descriptor from here on, and the caller's handle has been given up.
  request.reply.file = std::move(file);
  request.reply.file_size = size;
  request.reply.file_modified = status.st_mtim;
  request.reply.file_just_checked = true;
}

Outcome ReplyWithStoreFile(Request& request, const HandlerContext& context,
                           std::string_view store_path, FileHeader header) {
  struct stat status {};
  UniqueFd file = context.store.OpenFile(store_path, &status);
  // Nothing has been added to the reply yet, so giving up leaves it as it was.
  if (!file) return Outcome::kGaveUp;
  SendFileReply(request, std::move(file), status, header);
  return Outcome::kReplied;
}

}  // namespace ludora
