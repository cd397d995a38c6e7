// File replies: a stored file opened for reading and sent whole, behind one of the two
// file headers, streamed through a small buffer so no file is ever held in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/request.h"

namespace ludora {

// A regular store file open for reading. Its one owner closes it on every way out.
class ReplyFile {
 public:
  ReplyFile(ReplyFile&& other) noexcept;
  ReplyFile& operator=(ReplyFile&& other) noexcept;
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;
  ~ReplyFile();

  int Descriptor() const { return descriptor_; }

 private:
  friend std::optional<ReplyFile> OpenReplyFile(const std::string&, std::string_view);
  explicit ReplyFile(int descriptor) : descriptor_(descriptor) {}

  int descriptor_ = -1;
};

// The file at store_path below root ("\\" or "/" as separators), opened for reading and
// shared with every other reader. Nothing when the path would lead out of the root, or
// names a missing file, a folder or anything else that is not a regular file, or the
// file cannot be opened. Never blocks on special files.
std::optional<ReplyFile> OpenReplyFile(const std::string& root, std::string_view store_path);

// Which of the two file headers a reply carries.
enum class FileHeader { kMsword, kHtml };

// Sends the file header (the worker's start date, the file's size) and its Last-Modified
// line (the file's last-write time), then the whole file from its first byte, in pieces
// of at most 5001 bytes, each send waiting up to the configured send time-out. Throws as
// Write does when a send fails. When the file turns out shorter than its size said (it
// shrank while being sent), sending stops there: the client then sees fewer bytes than
// Content-Length announced, never bytes that are not the file's.
void SendFileReply(Request& request, ReplyFile& file, FileHeader header);

// Opens store_path below the configured store root and sends it whole. A path that names
// no file sends nothing and gives kGaveUp.
Outcome ReplyWithStoreFile(Request& request, std::string_view store_path, FileHeader header);

}  // namespace ludora
