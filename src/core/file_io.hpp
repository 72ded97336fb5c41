#pragma once
// Whole-file reads and crash-safe whole-file replacement. Error texts are the operating system's, and
// the errors are of the os kind with the errno as their code.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace qorv_vantora::file_io {

// The operating system's text for an errno value, with its number: "No such file or directory (os
// error 2)". The number lets callers recognise a kind of failure from the text alone.
std::string os_error_text(int err);

// The failure the system reported with `err`: its text (os_error_text) as the message, and the os
// kind with the errno as its code.
std::unexpected<Error> os_fail(int err);
// The same failure under a message of the caller's, the system's text as its cause.
std::unexpected<Error> os_fail(int err, std::string message);

// Whether the path's metadata can be read, following links; a file that cannot be stat'ed counts as
// absent.
bool has_metadata(const std::filesystem::path& path);

// Opens a file for reading without ever blocking in the open. Regular files and folders open (a
// folder then fails on read with the system's "Is a directory"); any other kind of file (a FIFO, a
// socket, a device) is refused with the system's "Illegal seek" text, since nothing can be read
// from it at an offset.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);

// The whole content of a file opened with open_for_reading.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes data to `temp` with permission bits `mode` (less the umask for a new file), flushes it to
// stable storage, renames it over `target` and flushes the directory, so that after a crash `target`
// holds either the old or the new content, whole. On failure the temporary file is removed where
// possible and `target` is untouched.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                    std::string_view data, mode_t mode = 0666);

// Creates `dir` and its missing parents with mode 0700, as the XDG rules ask for the user's
// directories; the folders that were there already are left as they are.
Status create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs, then sets `dir` to 0700 also where it was there already. `what` names the
// folder in the error texts: "cannot create the <what> <dir>", "cannot make the <what> <dir> private".
Status make_private_dirs(const std::filesystem::path& dir, std::string_view what);

}  // namespace qorv_vantora::file_io
