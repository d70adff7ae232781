// The edge between the module and the host's own code. The module calls the host's procedures
// from its C frames, and from libpng's below them: a C++ exception must never unwind those (libpng
// would be left inside a chunk with its context unreleased, and its frames have no unwind
// information to pass). Each procedure's body runs inside RunAtCallback: an exception stops there
// and becomes the procedure's failure answer, as a failure of the host would, and its text is kept
// in the session's record for the host's own report.
#ifndef LUMARINE_HOST_CALLBACKBOUNDARY_H
#define LUMARINE_HOST_CALLBACKBOUNDARY_H

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace lumarine::host {

// Keeps the text in the calling session's record (HostRecord::callbackExceptions).
void NoteCallbackException(const std::string& what) noexcept;

// The body's answer, or `failure` when it throws; `outOfMemory` when what it throws is bad_alloc.
template <typename Result, typename Body>
Result RunAtCallback(Result failure, Result outOfMemory, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        NoteCallbackException("out of memory");
        return outOfMemory;
    } catch (const std::exception& e) {
        NoteCallbackException(e.what());
    } catch (...) {
        NoteCallbackException("an exception of unknown type");
    }
    return failure;
}

template <typename Result, typename Body>
Result RunAtCallback(Result failure, Body&& body) noexcept
{
    return RunAtCallback(failure, failure, std::forward<Body>(body));
}

// For the procedures that answer nothing: the exception is only noted.
template <typename Body>
void RunAtCallback(Body&& body) noexcept
{
    RunAtCallback(0, [&] {
        std::forward<Body>(body)();
        return 0;
    });
}

}  // namespace lumarine::host

#endif
