// The file store: the one way into `store.root`. Handlers build store paths out of
// request values taken as they come ("ZPVpicture\\" + date + numnum + "\\" + ...); every
// such path is opened here, relative to a descriptor of the root, by a lookup the kernel
// keeps below that root (openat2 with RESOLVE_BENEATH). Checking and opening are one
// step, so swapping a folder for a symbolic link while requests run cannot lead a lookup
// outside the store.
//
// A StoreRoot is made once at start and shared by every worker: all its methods are
// const and safe to call from any thread.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "base/unique_fd.h"

namespace ludora {

struct StoreEntry {
  std::string name;  // as on disk (not converted)
  bool is_folder = false;
};

// The UTF-8 form of a store text file's bytes, stored in encoding (`store.text_encoding`):
// what ReadText gives for a file holding stored.
std::string StoreTextToUtf8(std::string_view stored, const std::string& encoding);

class StoreRoot {
 public:
  // Opens the root folder of config. A root that cannot be opened now is tried again
  // on every later use, so a store mounted after the start is served once it appears.
  explicit StoreRoot(const StoreConfig& config);
  StoreRoot(const StoreRoot&) = delete;
  StoreRoot& operator=(const StoreRoot&) = delete;

  const StoreConfig& Config() const { return config_; }
  // True when the root folder is open.
  bool Available() const;

  // The regular file at store_path ("\\" or "/" as separators; empty and "." segments are
  // ignored, so a leading separator stays below the root), opened for reading. Invalid
  // when the path has a ".." segment or a NUL byte, would leave the root through a
  // symbolic link (an absolute link included), names no file, a folder or any other
  // kind of file, or cannot be opened. Never blocks on special files. When status is
  // given, it receives the open file's status (its size and last-write time).
  UniqueFd OpenFile(std::string_view store_path, struct stat* status = nullptr) const;

  // The whole text of a store text file, converted from `store.text_encoding` to UTF-8.
  // Nothing when OpenFile refuses the path or the file cannot be read.
  std::optional<std::string> ReadText(std::string_view store_path) const;

  // The folder at store_path opened for use as the base of *at() calls and for fsync, by
  // the same lookup as OpenFile (so never outside the root). Invalid when refused or
  // missing, with *error set to why: EXDEV for a path that would leave the root, ENOENT
  // for a missing folder (or root), ENOTDIR when a file stands where a folder is named,
  // else the open's own errno.
  UniqueFd OpenFolder(std::string_view store_path, int* error) const;

  // The entries of the folder at store_path, "." and ".." left out, in no set order
  // (a symbolic link counts as a folder when it leads to one). Nothing when the path is
  // refused as OpenFile refuses it, or names no folder.
  std::optional<std::vector<StoreEntry>> ListFolder(std::string_view store_path) const;

 private:
  // The root descriptor, opening it first when that has not succeeded yet; -1 when it
  // cannot be opened.
  int RootDescriptor() const;
  // store_path opened with flags below the root; invalid when refused or missing, with
  // error set to why: EXDEV for a path that would leave the root (as the kernel says it),
  // ENOENT when the root itself cannot be opened, else the open's own errno.
  UniqueFd OpenBeneath(std::string_view store_path, int flags, int* error) const;

  const StoreConfig config_;
  mutable std::mutex open_mutex_;  // guards the first successful open of root_
  mutable UniqueFd root_;
  mutable std::atomic<int> root_fd_{-1};  // root_'s descriptor once open, for lock-free reads
};

}  // namespace ludora
