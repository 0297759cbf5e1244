#pragma once
// Replacing a file as a whole or not at all. Every file the platform replaces goes through
// here, so that all of them follow one policy:
//
// - A path that is a symbolic link names the file it points to; that file is replaced and
//   the link stays. A link is followed only when it belongs to the writing user or to root
//   (every link of a chain), and only to a regular file: someone who may write the folder
//   must not steer the write (root's, above all) to a file of their choice. A dangling
//   link is not followed either: the file it names is not made.
// - Only a regular file is replaced: a folder, a pipe or a device at the path (or at the
//   end of its links) is refused before anything is opened.
// - The new bytes go to a temp file beside the target, named ".<name>.~" and six letters
//   or digits, created with O_EXCL | O_NOFOLLOW; the temp file and then the folder are
//   synced, and the temp file is renamed over the target. Readers see the old file or the
//   new one, never a mix, also when the writer is killed.
// - The new file keeps the old file's permission bits and, where the process may set them,
//   its owner and group; never its set-id or sticky bits. A file that did not exist gets
//   the mode of any new file: 0666 less the umask.
// - A file without any write bit counts as read-only, also for root, and is not replaced;
//   nor is a file in a folder the user may not write to or search.
// - A writer holds a lock on its temp file while it has its temp name, so a temp file
//   nobody holds a lock on was left by a writer that died; each replacement removes those
//   of its target.
// - Writers of one folder take turns from the read of the old file to the rename, so that
//   a change built on the old bytes never undoes another process's change. Where the
//   folder cannot be locked (some network file systems) a writer goes on alone.
//
// The results are errno values: 0 when the file was replaced. When a call fails, the old
// file (or the absence of one) is as it was and no temp file of the call is left, with one
// exception: when only the sync of the folder fails, the file has been replaced but the
// change may not survive a crash.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Replaces the file at path with bytes. Besides the errors of the system calls made on
// the way (ENOENT for a missing folder, ENOSPC, EDQUOT, EFBIG, EIO, ...):
//   EACCES  the file is read-only, or the folder may not be written to or searched
//   EISDIR  path names a folder, a pipe or a device, or a link to one
//   EPERM   path is a link (or leads through one) that belongs to another user, not root
//   ELOOP   more than 40 links in a row
//   ENOENT  also: path is a link that points nowhere
//   EINVAL  path names no file (empty, or ends in "/", "." or "..")
//   EAGAIN  the temp file was taken away three times in a row by other writers
// *writing, when given, tells a failure of the file or its new bytes (true: the file
// refused, or writing the temp file, syncing or renaming it failed) from one of making a
// file there at all (false: the path, the folder, the temp file's creation).
[[nodiscard]] int ReplaceFileAtomically(const std::string& path, std::string_view bytes, bool* writing = nullptr);

// Makes the new bytes from the current ones (nothing: no file yet); nothing back leaves
// the file as it is.
using FileEdit = std::function<std::optional<std::string>(std::optional<std::string> current)>;

// Reads the file at path, has edit make the new bytes and replaces the file with them, all
// in the folder's turn. The errors of ReplaceFileAtomically, and:
//   EFBIG      the current file holds more than maxSize bytes
//   ECANCELED  edit gave nothing
[[nodiscard]] int EditFileAtomically(const std::string& path, std::size_t maxSize, const FileEdit& edit);

// Makes a file-size limit (RLIMIT_FSIZE) an ordinary write error, EFBIG, instead of the
// signal that ends the process half-way through a replacement. Programs call it at start.
void IgnoreFileSizeLimitSignal();

}  // namespace platform
