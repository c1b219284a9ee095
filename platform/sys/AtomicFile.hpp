#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

/// Whole-file reads and atomic whole-file writes (Foundation's `Data.write(to:options: .atomic)`).
///
/// `writeFileAtomically` writes a new file with a unique name in the destination's
/// folder (created with O_EXCL), writes every byte, fsyncs it, renames it over the
/// destination and fsyncs the folder. Readers see either the old content or the
/// new one, never a mixture, and after a crash one of the two is on disk.
///
/// Decisions:
///   - The new file is created with `mode`, less the process umask (as open(2)
///     does); the old file's permissions and owner are not carried over. Use 0600
///     for user data.
///   - A destination that is a symbolic link is replaced by the new file; the
///     link's target is left alone.
///   - On a failure before the rename the temporary file is removed and the old
///     destination is untouched. Should the final folder fsync fail, the new
///     content is already in place and the error is still thrown (durability is
///     not confirmed); file systems that cannot fsync folders are accepted.
///   - Errors are `std::system_error` whose message names the step and the path.
namespace platform::sys {

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

/// The whole content of the file, read up to end of file (so /proc files work).
/// Throws `std::system_error` naming the path on failure (missing, a folder, ...). With `maxBytes`, a file
/// longer than that fails with `std::errc::file_too_large` before more than maxBytes are held in memory
/// (for files from outside, which must not make the reader allocate without bound).
std::string readFile(const std::filesystem::path& path, std::optional<size_t> maxBytes = std::nullopt);

}  // namespace platform::sys
