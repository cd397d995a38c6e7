// Opening store files for a reply and streaming them to the client.
#include "handlers/media/reply_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "handlers/media/store_path.h"
#include "server/reply.h"

namespace ludora {
namespace {

// The worker's body buffer: each piece of a file is read into it and sent from it.
constexpr int kBodyBufferSize = 5001;

int OpenForReading(const char* path) {
  // Non-blocking, so that a FIFO placed in the store cannot hold the worker in open();
  // anything that is not a regular file is refused right after.
  int descriptor;
  do {
    descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

bool IsRegularFile(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// Reads exactly length bytes into buffer; false when the file ends sooner or a read fails.
bool ReadPiece(int descriptor, char* buffer, int length) {
  int filled = 0;
  while (filled < length) {
    ssize_t got = read(descriptor, buffer + filled, static_cast<size_t>(length - filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<int>(got);
  }
  return true;
}

std::string FileReplyHeader(FileHeader header, const std::string& date, long long size) {
  return header == FileHeader::kMsword ? FileReplyHeaderMsword(date, size)
                                       : FileReplyHeaderHtml(date, size);
}

}  // namespace

ReplyFile::ReplyFile(ReplyFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

ReplyFile& ReplyFile::operator=(ReplyFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

ReplyFile::~ReplyFile() {
  if (descriptor_ >= 0) close(descriptor_);
}

std::optional<ReplyFile> OpenReplyFile(const std::string& root, std::string_view store_path) {
  std::optional<std::filesystem::path> path = ResolveStorePath(root, store_path);
  if (!path) return std::nullopt;
  int descriptor = OpenForReading(path->c_str());
  if (descriptor < 0) return std::nullopt;
  ReplyFile file(descriptor);
  if (!IsRegularFile(descriptor)) return std::nullopt;
  int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  return file;
}

void SendFileReply(Request& request, ReplyFile& file, FileHeader header) {
  struct stat status {};
  if (fstat(file.Descriptor(), &status) != 0) return;
  const long long size = status.st_size;
  const int timeout = request.config.server.send_timeout_s;

  std::string head = FileReplyHeader(header, request.workerStartDate, size) +
                     LastModifiedLine(HttpDate(status.st_mtim.tv_sec, kFileDateFormat));
  request.connection.Write(head.data(), static_cast<int>(head.size()), timeout);

  std::array<char, kBodyBufferSize> body;
  for (long long offset = 0; offset < size;) {
    int piece = static_cast<int>(std::min<long long>(kBodyBufferSize, size - offset));
    if (!ReadPiece(file.Descriptor(), body.data(), piece)) return;
    request.connection.Write(body.data(), piece, timeout);
    offset += piece;
  }
}

Outcome ReplyWithStoreFile(Request& request, std::string_view store_path, FileHeader header) {
  std::optional<ReplyFile> file = OpenReplyFile(request.config.store.root, store_path);
  if (!file) return Outcome::kGaveUp;
  SendFileReply(request, *file, header);
  return Outcome::kReplied;
}

}  // namespace ludora
