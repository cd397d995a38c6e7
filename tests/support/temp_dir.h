// A fresh temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace ludora::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of name inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes content to name inside the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace ludora::testing
