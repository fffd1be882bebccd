#pragma once
// One running instance per user and application id, with or without a session bus: a lock file and a
// Unix socket in the user's runtime directory. A later launch hands its argv and working directory to
// the first over the socket and learns that it is not the first.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace zov::runtime::gtk {

// XDG_RUNTIME_DIR when it is a private directory of this user, otherwise a private directory
// /tmp/<file_name>-<uid> (made when missing).
base::Result<std::filesystem::path> instance_dir(const std::string& file_name);

// The message a later launch sends (its working directory and argv), and the first instance's reader of
// it: false for a message that is not one.
std::string encode_hand_over(const std::vector<std::string>& argv, const std::string& cwd);
bool decode_hand_over(const std::string& message, std::vector<std::string>& argv, std::string& cwd);

class InstanceLock {
 public:
  // True when the arguments were taken; otherwise the later launch is told they were not.
  using Deliver = std::function<bool(std::vector<std::string> argv, std::string cwd)>;

  // The lock when this launch is the first; no lock when argv and cwd went to the first instance.
  // file_name: the application's name for its own files (the fallback directory, an empty app_id).
  static base::Result<std::unique_ptr<InstanceLock>> claim(const std::string& app_id, const std::string& file_name,
                                                           const std::vector<std::string>& argv, const std::string& cwd,
                                                           std::filesystem::path dir = {});
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes later launches' hand-overs on a thread of its own; deliver runs on that thread.
  void serve(Deliver deliver);
  void stop();

 private:
  InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void accept_loop();

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  Deliver deliver_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zov::runtime::gtk
