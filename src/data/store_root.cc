// The file store's lookups. Linux resolves every store path beneath the root descriptor
// in one openat2 call; where that call does not exist (kernels before 5.6, or a filter
// that refuses it), the path is resolved in user space instead and checked to stay below
// the root before it is opened, which is sound but leaves a window between the check and
// the open.
#include "data/store_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/text_encoding.h"
#include "log/failure_log.h"

namespace ludora {
namespace fs = std::filesystem;
namespace {

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

// store_path as a relative path with "/" separators; nothing for a ".." segment or a
// NUL byte. The root itself is ".".
std::optional<std::string> RelativePath(std::string_view store_path) {
  if (store_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string relative;
  size_t start = 0;
  while (start <= store_path.size()) {
    size_t end = start;
    while (end < store_path.size() && !IsSeparator(store_path[end])) ++end;
    std::string_view segment = store_path.substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") {
      if (!relative.empty()) relative += '/';
      relative += segment;
    }
    start = end + 1;
  }
  return relative.empty() ? "." : relative;
}

// openat2 is missing here: remembered after the first refusal so it is not asked again.
std::atomic<bool> openat2_missing{false};

int OpenAt2(int root, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return static_cast<int>(fd);
}

// True when path is root itself or lies below it; both are canonical.
bool IsWithin(const fs::path& path, const fs::path& root) {
  auto path_it = path.begin();
  for (const auto& part : root) {
    if (path_it == path.end() || *path_it != part) return false;
    ++path_it;
  }
  return true;
}

// The user-space resolution for systems without openat2.
int OpenResolved(int root, const std::string& relative, int flags) {
  std::error_code error;
  fs::path real_root = fs::canonical("/proc/self/fd/" + std::to_string(root), error);
  if (error) {
    errno = error.value();
    return -1;
  }
  fs::path real = fs::weakly_canonical(real_root / relative, error);
  if (error || !IsWithin(real, real_root)) {
    errno = error ? error.value() : EXDEV;
    return -1;
  }
  int fd;
  do {
    fd = open(real.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

StoreRoot::StoreRoot(const StoreConfig& config) : config_(config) { RootDescriptor(); }

bool StoreRoot::Available() const { return RootDescriptor() >= 0; }

int StoreRoot::RootDescriptor() const {
  int fd = root_fd_.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  std::lock_guard<std::mutex> hold(open_mutex_);
  if (!root_.Valid()) {
    root_.Reset(open(config_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_.Valid()) return -1;
    root_fd_.store(root_.Get(), std::memory_order_release);
  }
  return root_.Get();
}

UniqueFd StoreRoot::OpenBeneath(std::string_view store_path, int flags, int* error) const {
  // A refusal sets its own reason: errno still holds whatever this thread did last (a
  // worker's last non-blocking send left EAGAIN there), which would make a refused path
  // look like a file that cannot be read.
  std::optional<std::string> relative = RelativePath(store_path);
  if (!relative) {
    *error = EXDEV;
    return UniqueFd();
  }
  int root = RootDescriptor();
  if (root < 0) {
    *error = ENOENT;  // no store is there to hold the file
    return UniqueFd();
  }
  flags |= O_CLOEXEC | O_NOCTTY;
  int fd = -1;
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    fd = OpenAt2(root, *relative, flags);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
      openat2_missing.store(true, std::memory_order_relaxed);
      fd = OpenResolved(root, *relative, flags);
    }
  } else {
    fd = OpenResolved(root, *relative, flags);
  }
  *error = fd >= 0 ? 0 : errno;
  return UniqueFd(fd);
}

UniqueFd StoreRoot::OpenFile(std::string_view store_path, struct stat* status) const {
  // Non-blocking, so that a FIFO placed in the store cannot hold a worker in open();
  // anything that is not a regular file is refused right after. Reads of a regular file
  // do not heed the flag, so it stays set.
  int error = 0;
  UniqueFd file = OpenBeneath(store_path, O_RDONLY | O_NONBLOCK, &error);
  if (!file) {
    // A missing file is an everyday answer; a file that is there but cannot be opened is
    // the operator's to fix. A path that leads out of the store is the asker's doing.
    if (error != ENOENT && error != ENOTDIR && error != EXDEV && error != ENAMETOOLONG &&
        error != EINVAL) {
      ReportFailure(kStoreFailure, "文件：",
                    "cannot open " + std::string(store_path) + ": " + std::strerror(error));
    }
    return file;
  }
  struct stat own {};
  struct stat* into = status != nullptr ? status : &own;
  if (fstat(file.Get(), into) != 0 || !S_ISREG(into->st_mode)) {
    // A folder named where a file is expected is a wrong name; a FIFO or a device was put
    // in the store by someone.
    if (!S_ISDIR(into->st_mode)) {
      ReportFailure(kStoreFailure, "文件：", std::string(store_path) + " is not a regular file");
    }
    return UniqueFd();
  }
  return file;
}

std::optional<std::string> StoreRoot::ReadText(std::string_view store_path) const {
  UniqueFd file = OpenFile(store_path);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ReportFailure(kStoreFailure, "文件：",
                    "cannot read " + std::string(store_path) + ": " + std::strerror(errno));
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return StoreTextToUtf8(text, config_.text_encoding);
}

std::string StoreTextToUtf8(std::string_view stored, const std::string& encoding) {
  return ConvertEncoding(stored, encoding.c_str(), "UTF-8");
}

UniqueFd StoreRoot::OpenFolder(std::string_view store_path, int* error) const {
  return OpenBeneath(store_path, O_RDONLY | O_DIRECTORY, error);
}

std::optional<std::vector<StoreEntry>> StoreRoot::ListFolder(std::string_view store_path) const {
  int error = 0;
  UniqueFd folder = OpenFolder(store_path, &error);
  if (!folder) return std::nullopt;
  struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(folder.Get()));
  if (!dir) return std::nullopt;
  folder.Release();  // the DIR owns the descriptor now

  std::vector<StoreEntry> entries;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      is_folder = fstatat(dirfd(dir.get()), entry->d_name, &status, 0) == 0 &&
                  S_ISDIR(status.st_mode);
    }
    entries.push_back({std::string(name), is_folder});
  }
  return entries;
}

}  // namespace ludora
