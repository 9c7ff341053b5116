// Every connection string the program passes to SQLDriverConnect, whole. The
// driver manager's trace cuts texts longer than 128 bytes short, so the
// workbook tests read the strings here instead: this definition in the test
// program takes the place of the driver manager's for the program's own
// calls, notes the text and hands the call on to the driver manager.
#include "tables/odbc_connect_capture.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <mutex>

namespace {

std::mutex capturedMutex;
std::vector<std::string> captured;

using DriverConnect = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                    SQLSMALLINT*, SQLUSMALLINT);

}  // namespace

// The parameters keep the names of the declaration in sqlext.h.
extern "C" SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                              SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                              SQLSMALLINT cbConnStrOutMax,
                                              SQLSMALLINT* pcbConnStrOut,
                                              SQLUSMALLINT fDriverCompletion) {
  if (szConnStrIn) {
    const char* text = reinterpret_cast<const char*>(szConnStrIn);
    std::lock_guard<std::mutex> lock(capturedMutex);
    captured.push_back(cbConnStrIn == SQL_NTS
                           ? std::string(text)
                           : std::string(text, static_cast<size_t>(cbConnStrIn)));
  }
  static auto next = reinterpret_cast<DriverConnect>(dlsym(RTLD_NEXT, "SQLDriverConnect"));
  if (!next)
    return SQL_ERROR;
  return next(hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
              fDriverCompletion);
}

namespace pvtest {

std::size_t connectMark() {
  std::lock_guard<std::mutex> lock(capturedMutex);
  return captured.size();
}

std::vector<std::string> connectStringsSince(std::size_t mark) {
  std::lock_guard<std::mutex> lock(capturedMutex);
  return {captured.begin() + static_cast<std::ptrdiff_t>(mark), captured.end()};
}

}  // namespace pvtest
