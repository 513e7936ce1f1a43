#pragma once
// Inside the platform library only: what the system's own folder (posix/ or
// win32/) supplies to the portable sources beside this header, and the
// portable pieces those system sources build on. Nothing above this floor
// includes it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/tree.h"

namespace platform::sys {

namespace fs = std::filesystem;

// An error number in the system's own numbering: errno on POSIX systems,
// GetLastError's on Windows (each of its codes fits an int).
using Code = int;

// The code of the system call that just failed.
Code last_error();
// The code of a call on a handle that is not open.
extern const Code BAD_HANDLE;
// "<the system's text> (os error N)" for a code.
std::string error_text(Code code);
// The error of a call that failed with `code`, in the system's numbering.
Error error(std::string action, const fs::path& target, Code code);
// The code says the path (or a folder on its way) does not exist.
bool is_missing(Code code);
// The code says something already stands at the path.
bool already_exists(Code code);

// Bytes free for this user on the file system holding `folder`, an existing
// folder; nothing when the system does not tell.
std::optional<std::uint64_t> free_bytes(const fs::path& folder);

// Removes a file (never a folder); 0 or the code.
Code unlink(const fs::path& path);
// The processors online, 0 when the system does not tell.
unsigned online_cpus();

// What `path` is, read without following a link.
std::expected<EntryInfo, Code> entry_info(const fs::path& path);

// Lists a folder of a walk: `folder` as the walk met it (`is_root`: the root,
// which is followed when it is a link), its entries appended to `out` with
// their paths, relative paths and depths. A folder that is no longer the one
// that was listed (swapped for a link meanwhile) is not entered; entries that
// cannot be read go to `unreadable`, and so does a listing that broke off
// (entries read before it are kept). Answers the folder's own identity, when
// known, so the walk enters no folder twice.
std::optional<FileId> list_walk_folder(const fs::path& dir, const Entry& folder, bool is_root, std::vector<Entry>& out,
                                       std::vector<Error>& unreadable);

// Copies the bytes of `in` (`size` of them, its size when opened) to `out`
// from the start, and closes `out`.
Outcome<void> copy_file_bytes(const File& in, File& out, std::uint64_t size);

// Removes one entry as itself (a link, never its target); 0 or the code.
Code remove_entry(const fs::path& path, EntryKind kind);
// Creates one folder; 0 or the code.
Code make_folder(const fs::path& path);

// A path as the bytes of a file:// address's path ("/C:/x" on Windows), and
// the bytes besides the unreserved ones and '/' that stay as they are there.
struct UriPath {
  std::string bytes;
  std::string_view kept;
};
UriPath uri_path(const fs::path& absolute);

// Writes all of `bytes` to `file`, puts them on disk and closes it (closed
// on a failure too), so that a rename may then make them a file's content.
Outcome<void> write_durably(File& file, std::string_view bytes);

// Takes the system's line end off a line read without its LF.
void end_line(std::string& line);

// Starts a child for run_capture: no input, both outputs into pipes.
Outcome<Child> spawn_capturing(SpawnOptions& options);
// run_capture's answer once both pipes are read (`read_error`: why reading
// stopped early, else empty): the child waited for, and its status.
Outcome<Output> capture_ended(Child& child, Output output, const std::string& read_error, const SpawnOptions& options);

// The suffix of a fresh temporary file's name: twelve random letters and
// digits, or the tests' own.
std::string temp_suffix();

// True for the tail a temporary file of write_file_atomic adds to its
// target's name (".tmp." and a suffix as temp_suffix makes), or the fixed
// ".tmp" of earlier versions.
template <typename Char>
bool is_temp_tail(std::basic_string_view<Char> tail) {
  constexpr std::size_t SUFFIX_LEN = 12;
  constexpr std::string_view mark = ".tmp";
  if (tail.size() < mark.size() || !std::equal(mark.begin(), mark.end(), tail.begin())) return false;
  tail.remove_prefix(mark.size());
  if (tail.empty()) return true;
  if (tail.front() != Char('.')) return false;
  tail.remove_prefix(1);
  return tail.size() == SUFFIX_LEN && std::ranges::all_of(tail, [](Char c) {
           return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z')) ||
                  (c >= Char('0') && c <= Char('9'));
         });
}

}  // namespace platform::sys
