// The one error that means "the user or the caller stopped this", never a failure.
// Callers show it as a stop; every long operation throws it when its stop token fires.
#pragma once

#include <stdexcept>
#include <stop_token>

namespace Platform {

class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// Throws CancellationError when a stop was requested on the token.
inline void checkCancellation(const std::stop_token& token) {
    if (token.stop_requested()) {
        throw CancellationError();
    }
}

}  // namespace Platform
