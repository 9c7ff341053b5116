// On POSIX a box is a line of $PVHALCYN_ROOT/messagebox.log (see
// message_box.cpp): the boxes of this process are the lines it gained with
// this process's id.
#include "platform/message_box_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/host_paths.h"

namespace pv::platform {

struct MessageBoxWatch::State {
  std::string log;
  std::streamoff start = 0;
};

MessageBoxWatch::MessageBoxWatch() : state_(new State) {
  state_->log = pathInRoot("messagebox.log");
  struct stat info {};
  if (!state_->log.empty() && ::stat(state_->log.c_str(), &info) == 0)
    state_->start = info.st_size;
}

MessageBoxWatch::~MessageBoxWatch() {
  delete state_;
}

std::vector<std::string> MessageBoxWatch::texts() const {
  std::vector<std::string> texts;
  std::ifstream file(state_->log, std::ios::binary);
  if (!file || !file.seekg(state_->start))
    return texts;
  std::string line;
  while (std::getline(file, line)) {
    auto box = nlohmann::json::parse(line, nullptr, false);
    if (box.is_object() && box.value("pid", -1L) == static_cast<long>(::getpid()) &&
        box.contains("text") && box["text"].is_string())
      texts.push_back(box["text"].get<std::string>());
  }
  return texts;
}

}  // namespace pv::platform
