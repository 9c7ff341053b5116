#pragma once
// Work run in a child process of the test, so that it may lower its file size
// limit, mount a small file system in a mount namespace of its own, or be
// killed, without touching the test process.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

namespace pvtest {

// Runs `work` in a child process and returns the report it writes, followed
// by "child ended abnormally" when it did not exit normally with 0.
inline std::string reportFromChild(const std::function<void(std::ostringstream&)>& work) {
  int ends[2];
  if (::pipe(ends) != 0)
    return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::ostringstream report;
    work(report);
    std::string text = report.str();
    ssize_t written = ::write(ends[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    text += "child ended abnormally";
  return text;
}

// In the child: mounts a tmpfs of `size` (such as "64k") on `folder`, in a
// mount namespace of the child's own. Needs root; false where that fails.
inline bool mountSmallDisk(const std::string& folder, const std::string& size) {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

}  // namespace pvtest
