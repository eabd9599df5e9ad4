// The names and extensions searches leave alone.
//
// Shared rules (the agent's file search, the directory finder and the
// project text search):
// - is_ignored_entry_name: the last component, when valid UTF-8, is one of
//   23 names, compared exactly;
// - is_binary_extension: the last component's extension (text after its
//   last "."; none when the only "." is the first character; invalid UTF-8
//   counts as none), fully lower-cased, is one of 31 extensions.
//
// The workspace search walk's own lists:
// - 26 names (the shared 23 plus ".nuxt", ".svelte-kit" and "Cargo.lock")
//   whose folders are not entered and files not visited;
// - 48 extensions, compared ASCII-case-insensitively, whose files are never
//   read.
#pragma once

#include <array>
#include <string_view>

namespace tovrane::search {

bool is_ignored_entry_name(std::string_view path);
bool is_binary_extension(std::string_view path);

bool is_walk_skipped_name(std::string_view name);
bool is_walk_unread_extension(std::string_view name);

extern const std::array<std::string_view, 23> ignored_entry_names;
extern const std::array<std::string_view, 31> binary_extensions;
extern const std::array<std::string_view, 26> walk_skipped_names;
extern const std::array<std::string_view, 48> walk_unread_extensions;

}  // namespace tovrane::search
