#pragma once

#include <exception>
#include <string>

namespace vantrel {

// The text a failure reports: what() of a standard exception, else
// `fallback`. Also `fallback` when copying what() itself throws, so a report
// is made even when memory has run out.
inline std::string exceptionMessage(const std::exception_ptr& error, const char* fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        try {
            return e.what();
        } catch (...) {
        }
    } catch (...) {
    }
    return fallback;
}

// exceptionMessage for the exception being handled; call it inside a catch.
inline std::string currentExceptionMessage(const char* fallback) {
    return exceptionMessage(std::current_exception(), fallback);
}

}  // namespace vantrel
