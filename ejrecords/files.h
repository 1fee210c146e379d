#pragma once
// Files the program writes: replaced whole or not at all, named by their
// bytes (paths are never re-encoded), and never written over their own input.

#include <string>
#include <string_view>
#include <vector>

namespace torvaej {

// The system's words for an error number ("No space left on device").
std::string ErrorText(int error);
// "path: the system's words".
std::string FileError(const std::string& path, int error);

// Writes content to a temporary file beside path and renames it over path, so
// a failure (a full disk) leaves what was there before. A link is written
// through; an existing file keeps its mode. durable: the data reaches the
// disk before the rename (not worth it for the thousands of texts of a
// load). 0, or the errno.
int ReplaceFile(const std::string& path, std::string_view content, bool durable = true);
// The lines, each ended by CR LF, the same way.
int ReplaceWithLines(const std::string& path, const std::vector<std::string>& lines,
                     bool durable = true);

// A temporary name beside path for a file that will be renamed over it.
std::string TemporaryBeside(const std::string& path);

// True when a and b name one file: the same existing file (whatever the
// path, links included), or, when one does not exist yet, the same place.
bool SameFile(const std::string& a, const std::string& b);
bool IsFolder(const std::string& path);
bool IsValidUtf8(std::string_view bytes);

// The lines of a journal text (EJData.txt, Receipt.txt): each ends at LF, a
// CR before the LF is dropped, and a last piece without LF is a line when it
// holds anything. Bytes stay as they are.
std::vector<std::string> SplitLines(std::string_view text);
// The same read from a file; false (with the errno when asked) when it
// cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, int* error = nullptr);

} // namespace torvaej
