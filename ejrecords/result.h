#pragma once
// What every call a face makes (the CLI, the window, the C interface) answers.
//
// ok says whether the call did what was asked; message is the plain-words
// sentence to show when it did not (or a note when it did, such as a search
// that was replaced by a hint); problems names each thing that went wrong on
// the way, in the order met, whether or not the call as a whole succeeded.
// Results that carry more (counts, rows, paths) derive from this one.
//
// Exceptions are left for "cannot go on" (no memory, a broken invariant) and
// are caught once per face: the CLI's main, the window's slots and the
// C interface's guard.

#include <string>
#include <vector>

namespace torvaej {

struct TResult {
    bool ok = false;
    std::string message;
    std::vector<std::string> problems;

    // Marks the result failed with its message; answers false so that a
    // caller can write `return result.Fail("...")` in a bool context.
    bool Fail(std::string why) {
        ok = false;
        message = std::move(why);
        return false;
    }
};

// A failed result with its message.
inline TResult Failed(std::string why) {
    TResult result;
    result.Fail(std::move(why));
    return result;
}

} // namespace torvaej
