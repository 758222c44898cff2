/*
 * Checks that the message helpers return a standard exception's what() text, even when it is
 * empty, and the caller's fallback for any other thrown value, both for the exception being
 * handled and for a stored exception_ptr.
 */
#include "common/exception_message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vantrel {
namespace {

// Thrown from outside the std::exception hierarchy, so it has no text and only the fallback can
// describe it.
struct NotStandard {};

TEST(ExceptionMessage, StandardExceptionGivesItsText) {
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        EXPECT_EQ(currentExceptionMessage("fallback"), "disk full");
    }
}

TEST(ExceptionMessage, OtherThrownValuesGiveTheFallback) {
    try {
        throw NotStandard{};
    } catch (...) {
        EXPECT_EQ(currentExceptionMessage("unknown exception"), "unknown exception");
    }
    EXPECT_EQ(exceptionMessage(std::make_exception_ptr(42), "unknown exception"),
              "unknown exception");
}

TEST(ExceptionMessage, EmptyTextStaysEmpty) {
    EXPECT_EQ(exceptionMessage(std::make_exception_ptr(std::runtime_error("")), "fallback"), "");
}

}  // namespace
}  // namespace vantrel
