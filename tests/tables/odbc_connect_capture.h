#pragma once
// The connection strings the test program passed to SQLDriverConnect, whole
// (see odbc_connect_capture.cpp).
#include <cstddef>
#include <string>
#include <vector>

namespace pvtest {

// How many strings were passed so far; strings after it belong to the caller.
std::size_t connectMark();
std::vector<std::string> connectStringsSince(std::size_t mark);

}  // namespace pvtest
