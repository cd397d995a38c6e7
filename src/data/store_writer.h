// Writing into the file store: the only code that changes anything below `store.root`.
// Every file is written whole beside its final name (a hidden temporary file in the same
// folder), flushed to disk, and renamed into place, so a reader sees the old file or the
// new one and never a part of either, also while it is sending the old one. The folder
// is flushed after the rename, so a written file survives a crash of the machine.
//
// Paths are store paths with "/" between their names, made by the caller out of names it
// has checked (see store_layout.h); a name from a browser is never one of them. Folders
// are opened as StoreRoot opens them (beneath the root, symbolic links followed only
// while they stay inside it), so nothing is written outside the root, and missing
// folders are made (0755, less the process's umask). Files are made 0644 less the umask.
//
// Plain functions of a StoreRoot, safe to call from any thread. Two writers of the same
// file at once each write a whole file; the last rename wins.
#pragma once

#include <string>
#include <string_view>

#include "data/store_root.h"

namespace ludora {

enum class StoreWriteMode {
  kReplace,     // a file of that name is replaced
  kCreateOnly,  // a file of that name is kept, and the write reports it as there already
};

struct StoreWriteResult {
  bool written = false;
  bool already_there = false;  // kCreateOnly only: nothing was written
  std::string error;           // when neither: why not, naming the store path
};

// True when store_path is a path the writer takes: one or more names separated by "/",
// none of them empty, ".", "..", longer than 255 bytes, or holding "\", a NUL or another
// control character.
bool IsWritableStorePath(std::string_view store_path);

// Writes bytes as the file store_path, making the folders it lies in.
StoreWriteResult WriteStoreFile(const StoreRoot& store, std::string_view store_path,
                                std::string_view bytes, StoreWriteMode mode);

// WriteStoreFile replacing what is there: "" when written, else why not.
std::string ReplaceStoreFile(const StoreRoot& store, std::string_view store_path,
                             std::string_view bytes);

// Makes the folder store_path and the folders above it, where missing. Empty when it
// exists now, else why not.
std::string MakeStoreFolder(const StoreRoot& store, std::string_view store_path);

// Removes the file store_path (never a folder). "" when it is gone, also when it was not
// there; else why not.
std::string RemoveStoreFile(const StoreRoot& store, std::string_view store_path);

}  // namespace ludora
