#pragma once
// A property a fuzz target holds: a violation stops the run with a crash
// that libFuzzer reports and saves.

namespace torvaej::fuzz {

inline void Check(bool holds) {
    if (!holds) __builtin_trap();
}

} // namespace torvaej::fuzz
