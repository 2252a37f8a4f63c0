// A program's standard output and error as byte streams: what it writes is
// what a pipe or a file receives, on every platform.
#ifndef BASE_INTERNAL_LOGGING_STANDARD_STREAMS_H_
#define BASE_INTERNAL_LOGGING_STANDARD_STREAMS_H_

namespace talvor {
namespace vexa {

// Call before anything is written. On Windows the C runtime opens stdout and
// stderr in text mode, which writes every "\n" as "\r\n": a reader of the
// program's lines (a script, a test, the parent reading the host's log)
// would find a stray "\r" at their ends. This puts both in binary mode; the
// console still starts a new line at "\n". Does nothing on POSIX, where
// there is no text mode.
void UseBinaryStandardStreams();

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_LOGGING_STANDARD_STREAMS_H_
