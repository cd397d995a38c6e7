// Atomic writes below the store root: folders opened (and made) one name at a time by
// StoreRoot's own lookup, a temporary file written, flushed and renamed in the folder
// that is to hold it.
#include "data/store_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "log/failure_log.h"

namespace ludora {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr size_t kMaxNameBytes = 255;  // NAME_MAX of Linux file systems

std::vector<std::string_view> Names(std::string_view store_path) {
  std::vector<std::string_view> names;
  size_t start = 0;
  for (;;) {
    const size_t slash = store_path.find('/', start);
    names.push_back(store_path.substr(start, slash - start));
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

bool IsWritableName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
  for (char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F || ch == '\\') return false;
  }
  return true;
}

std::string Joined(const std::vector<std::string_view>& names, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += names[i];
  }
  return path;
}

// Why a folder lookup failed, in the words the console shows.
std::string FolderError(const std::string& folder, int error) {
  if (error == EXDEV) return folder + " leads out of the store";
  if (error == ENOTDIR) return folder + " is not a folder";
  return "cannot open " + (folder.empty() ? std::string("the store") : folder) + ": " +
         std::strerror(error);
}

// A failure the operator must hear of (no space, no right to write, a failing disk); the
// caller's message carries it too.
std::string Reported(std::string message) {
  ReportFailure(kStoreFailure, "文件：", message);
  return message;
}

// The folder made of the first count names, made where missing; invalid with *error set
// when it cannot be had.
UniqueFd OpenMakingFolders(const StoreRoot& store, const std::vector<std::string_view>& names,
                           size_t count, std::string* error) {
  int why = 0;
  UniqueFd folder = store.OpenFolder(".", &why);
  if (!folder) {
    *error = Reported("cannot open the store root " + store.Config().root + ": " +
                      std::strerror(why));
    return folder;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string path = Joined(names, i + 1);
    UniqueFd next = store.OpenFolder(path, &why);
    if (!next && why == ENOENT) {
      const std::string name(names[i]);
      if (mkdirat(folder.Get(), name.c_str(), kFolderMode) == 0) {
        fsync(folder.Get());  // the new folder's entry is on disk before files go into it
      } else if (errno != EEXIST) {  // made meanwhile by another writer
        *error = Reported("cannot make the folder " + path + ": " + std::strerror(errno));
        return UniqueFd();
      }
      next = store.OpenFolder(path, &why);
    }
    if (!next) {
      *error = FolderError(path, why);
      return next;
    }
    folder = std::move(next);
  }
  return folder;
}

// A name for the temporary file that no listing shows: hidden, and ending in neither
// ".jpg", ".txt" nor ".doc".
std::string TemporaryName() {
  unsigned char random[8];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // O_EXCL turns a repeated name into another try, so a weak one only costs a retry.
    static std::atomic<unsigned long long> counter{0};
    const unsigned long long value =
        (static_cast<unsigned long long>(getpid()) << 32) ^ static_cast<unsigned long long>(time(nullptr)) ^
        counter.fetch_add(1);
    std::memcpy(random, &value, sizeof random);
  }
  char name[40];
  std::snprintf(name, sizeof name, ".ludora-%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0],
                random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
  return name;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

// Renames temp to name in folder without replacing a file there: renameat2 where the file
// system has it, else a hard link (which NFS has) and the temporary name removed.
int RenameNoReplace(int folder, const char* temp, const char* name) {
  if (renameat2(folder, temp, folder, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (linkat(folder, temp, folder, name, 0) != 0) return -1;
  unlinkat(folder, temp, 0);
  return 0;
}

}  // namespace

bool IsWritableStorePath(std::string_view store_path) {
  for (std::string_view name : Names(store_path)) {
    if (!IsWritableName(name)) return false;
  }
  return true;
}

std::string MakeStoreFolder(const StoreRoot& store, std::string_view store_path) {
  if (!IsWritableStorePath(store_path)) return std::string(store_path) + " is no store path";
  const std::vector<std::string_view> names = Names(store_path);
  std::string error;
  OpenMakingFolders(store, names, names.size(), &error);
  return error;
}

StoreWriteResult WriteStoreFile(const StoreRoot& store, std::string_view store_path,
                                std::string_view bytes, StoreWriteMode mode) {
  StoreWriteResult result;
  const std::string path(store_path);
  if (!IsWritableStorePath(store_path)) {
    result.error = path + " is no store path";
    return result;
  }
  const std::vector<std::string_view> names = Names(store_path);
  UniqueFd folder = OpenMakingFolders(store, names, names.size() - 1, &result.error);
  if (!folder) return result;
  const std::string name(names.back());

  std::string temp;
  UniqueFd file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    temp = TemporaryName();
    file.Reset(openat(folder.Get(), temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (!file && errno != EEXIST) break;
  }
  if (!file) {
    result.error = Reported("cannot write " + path + ": " + std::strerror(errno));
    return result;
  }
  // Flushed before the rename: otherwise a crash soon after could leave the new name on
  // an empty file. A network file system may report a failed write only at the close.
  const bool complete = WriteAll(file.Get(), bytes) && fsync(file.Get()) == 0 &&
                        close(file.Release()) == 0;
  int renamed = -1;
  if (complete) {
    renamed = mode == StoreWriteMode::kReplace
                  ? renameat(folder.Get(), temp.c_str(), folder.Get(), name.c_str())
                  : RenameNoReplace(folder.Get(), temp.c_str(), name.c_str());
  }
  if (renamed != 0) {
    const int why = errno;
    unlinkat(folder.Get(), temp.c_str(), 0);
    struct stat there {};
    const bool folder_there = fstatat(folder.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISDIR(there.st_mode);
    if (complete && why == EEXIST && !folder_there) {
      result.already_there = true;
    } else if (complete && folder_there) {
      result.error = path + " is a folder";
    } else {
      result.error = Reported("cannot write " + path + ": " + std::strerror(why));
    }
    return result;
  }
  fsync(folder.Get());
  result.written = true;
  return result;
}

std::string ReplaceStoreFile(const StoreRoot& store, std::string_view store_path,
                             std::string_view bytes) {
  return WriteStoreFile(store, store_path, bytes, StoreWriteMode::kReplace).error;
}

std::string RemoveStoreFile(const StoreRoot& store, std::string_view store_path) {
  const std::string path(store_path);
  if (!IsWritableStorePath(store_path)) return path + " is no store path";
  const std::vector<std::string_view> names = Names(store_path);
  const std::string parent = names.size() == 1 ? "." : Joined(names, names.size() - 1);
  int why = 0;
  UniqueFd folder = store.OpenFolder(parent, &why);
  if (!folder) return why == ENOENT ? "" : FolderError(parent, why);
  const std::string name(names.back());
  if (unlinkat(folder.Get(), name.c_str(), 0) != 0) {
    return errno == ENOENT ? "" : "cannot remove " + path + ": " + std::strerror(errno);
  }
  fsync(folder.Get());
  return "";
}

}  // namespace ludora
