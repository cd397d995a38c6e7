// File replies: a stored file sent whole behind one of the two file headers. The file is
// never read into memory: the reply carries the open file and the server sends it
// straight from the page cache.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "base/unique_fd.h"
#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// Which of the two file headers a reply carries.
enum class FileHeader { kMsword, kHtml };

// Makes file, whose status is given, the reply: the file header (the request's start
// date, the file's size) and its Last-Modified line (the file's last-write time), then
// the whole file from its first byte.
void SendFileReply(Request& request, UniqueFd file, const struct stat& status,
                   FileHeader header);

// Opens store_path below the store root and replies with it whole. A path that names no
// file replies nothing and gives kGaveUp.
Outcome ReplyWithStoreFile(Request& request, const HandlerContext& context,
                           std::string_view store_path, FileHeader header);

}  // namespace ludora
