#pragma once
// The raw dump (console key w): the PDM words of one frame, each least significant
// byte first, no header.
#include <cstddef>
#include <cstdint>
#include <string>

// Writes `words` to the file `name` in the working directory so that `name` only
// ever holds a whole dump: the bytes go to a file of their own beside it
// ("<name>.<pid>.partial"), which is flushed to the disk and then renamed over
// `name`. When anything fails (no space left, no permission, `name` a directory)
// the partial file is removed, an earlier file under `name` stays as it was, and
// false comes back with `why` set (strerror text). A process killed while writing
// leaves at most its partial file, never a cut `name`.
bool write_raw_dump_file(const char* name, const uint32_t* words, std::size_t count,
                         std::string& why);
