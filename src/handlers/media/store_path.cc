// Store paths: request values are joined into paths unchecked by the handlers, so every
// path is confined here, segment by segment and again after symbolic links are resolved.
#include "handlers/media/store_path.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "data/text_encoding.h"

namespace ludora {
namespace fs = std::filesystem;
namespace {

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

// Joins the segments of store_path onto root; nullopt on a ".." segment.
std::optional<fs::path> JoinSegments(const fs::path& root, std::string_view store_path) {
  fs::path joined = root;
  size_t start = 0;
  while (start <= store_path.size()) {
    size_t end = start;
    while (end < store_path.size() && !IsSeparator(store_path[end])) ++end;
    std::string_view segment = store_path.substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") joined /= std::string(segment);
    start = end + 1;
  }
  return joined;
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

}  // namespace

std::optional<fs::path> ResolveStorePath(const std::string& root, std::string_view store_path) {
  if (store_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code error;
  fs::path real_root = fs::canonical(root, error);
  if (error) return std::nullopt;
  std::optional<fs::path> joined = JoinSegments(real_root, store_path);
  if (!joined) return std::nullopt;
  fs::path real = fs::weakly_canonical(*joined, error);
  if (error || !IsWithin(real, real_root)) return std::nullopt;
  return real;
}

std::optional<std::string> ReadStoreText(const std::string& root, std::string_view store_path,
                                         const std::string& text_encoding) {
  std::optional<fs::path> path = ResolveStorePath(root, store_path);
  std::error_code error;
  if (!path || !fs::is_regular_file(*path, error)) return std::nullopt;
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return ConvertEncoding(text, text_encoding.c_str(), "UTF-8");
}

}  // namespace ludora
