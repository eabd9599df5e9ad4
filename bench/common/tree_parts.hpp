// Parts of a tree, for how a cost grows with size: a quarter and a half of
// its folders (every fourth or second in path order, each with the files
// directly in it), copied with the folders above them. A part so keeps the
// whole tree's mix of folders, file kinds and sizes, its ignore files (the
// root's files are always in) and its links, at a quarter or half of its
// files and bytes; the quarter is inside the half. Copies, not hard links:
// the tree may be a shared unpack that is never written to, not even its
// link counts. A part is made once; a marker beside it says it is whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tovrane::bench {

struct TreePart {
  std::string label;  // "1/4", "1/2", "whole"
  std::filesystem::path root;
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};

// Files (and links) under `folder`, folders sorted by name, depth first;
// repositories' .git folders left out.
inline void files_in_path_order(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files) {
  namespace fs = std::filesystem;
  std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
  std::sort(entries.begin(), entries.end(),
            [](const auto& left, const auto& right) { return left.path().filename() < right.path().filename(); });
  for (const auto& entry : entries) {
    if (entry.path().filename() == ".git") continue;
    if (!entry.is_symlink() && entry.is_directory())
      files_in_path_order(entry.path(), files);
    else
      files.push_back(entry.path());
  }
}

// The tree's quarter, half and whole. Parts go to `parts_folder`-1of4 and
// -1of2; with `repository`, each part is made a repository of its own as the
// whole tree is, so ignore rules stop at the part's root in both.
inline std::vector<TreePart> tree_parts(const std::filesystem::path& tree, const std::filesystem::path& parts_folder,
                                        bool repository) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  files_in_path_order(tree, files);
  // Each file's folder's place among the folders holding files, in path order.
  std::vector<std::size_t> folder_index(files.size());
  for (std::size_t index = 0, folder = 0; index < files.size(); ++index) {
    if (index > 0 && files[index].parent_path() != files[index - 1].parent_path()) ++folder;
    folder_index[index] = folder;
  }
  auto size_of = [](const fs::path& file) {
    std::error_code error;
    auto size = fs::is_symlink(file) ? 0 : fs::file_size(file, error);
    return error ? 0 : size;
  };
  std::vector<TreePart> parts;
  for (std::size_t denominator : {4, 2}) {
    TreePart part{"1/" + std::to_string(denominator), parts_folder.string() + "-1of" + std::to_string(denominator)};
    std::vector<fs::path> chosen;
    for (std::size_t index = 0; index < files.size(); ++index)
      if (folder_index[index] % denominator == 0) chosen.push_back(files[index]);
    part.files = chosen.size();
    fs::path marker = part.root.string() + ".done";
    if (!fs::exists(marker)) {
      std::printf("copying %zu of %zu files of %s into %s\n", chosen.size(), files.size(), tree.c_str(),
                  part.root.c_str());
      std::fflush(stdout);
      fs::remove_all(part.root);
      for (const auto& file : chosen) {
        fs::path target = part.root / file.lexically_relative(tree);
        fs::create_directories(target.parent_path());
        if (fs::is_symlink(file))
          fs::copy_symlink(file, target);
        else
          fs::copy_file(file, target);
      }
      // A link whose target is not in the part would only be an error to both tools.
      for (const auto& file : chosen) {
        fs::path target = part.root / file.lexically_relative(tree);
        if (fs::is_symlink(target) && !fs::exists(target)) fs::remove(target);
      }
      if (repository && std::system(("git init -q '" + part.root.string() + "'").c_str()) != 0)
        std::fprintf(stderr, "git init failed in %s\n", part.root.c_str());
      std::ofstream(marker) << part.files << "\n";
    }
    for (const auto& file : chosen) part.bytes += size_of(file);
    parts.push_back(part);
  }
  TreePart whole{"whole", tree, files.size()};
  for (const auto& file : files) whole.bytes += size_of(file);
  parts.push_back(whole);
  return parts;
}

}  // namespace tovrane::bench
