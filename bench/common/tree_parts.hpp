// Parts of a tree, for how a cost grows with size: the first quarter and
// half of its files in path order (folders sorted by name, depth first),
// copied with the folders that hold them, so a part keeps the tree's shape,
// its ignore files and its links. Copies, not hard links: the tree may be a
// shared unpack that is never written to, not even its link counts. A part
// is made once; a marker beside it says it is whole.
#pragma once

#include <algorithm>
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
  std::vector<TreePart> parts;
  for (std::size_t denominator : {4, 2}) {
    TreePart part{"1/" + std::to_string(denominator),
                  parts_folder.string() + "-1of" + std::to_string(denominator), files.size() / denominator};
    fs::path marker = part.root.string() + ".done";
    if (!fs::exists(marker)) {
      std::printf("copying the first %zu of %zu files of %s into %s\n", part.files, files.size(), tree.c_str(),
                  part.root.c_str());
      std::fflush(stdout);
      fs::remove_all(part.root);
      for (std::size_t index = 0; index < part.files; ++index) {
        fs::path target = part.root / files[index].lexically_relative(tree);
        fs::create_directories(target.parent_path());
        if (fs::is_symlink(files[index]))
          fs::copy_symlink(files[index], target);
        else
          fs::copy_file(files[index], target);
      }
      if (repository && std::system(("git init -q '" + part.root.string() + "'").c_str()) != 0)
        std::fprintf(stderr, "git init failed in %s\n", part.root.c_str());
      std::ofstream(marker) << part.files << "\n";
    }
    parts.push_back(part);
  }
  parts.push_back({"whole", tree, files.size()});
  return parts;
}

}  // namespace tovrane::bench
