// A UserNotifier for tests: records every message box and answers dialogs from queues.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/user_notifier.h"

namespace tattlo::testing {

class RecordingNotifier : public UserNotifier {
 public:
  struct Box {
    std::string caption;
    std::string text;
  };

  // Every message box is appended to boxes and answered with next_result, which stays the same for
  // every call until a test changes it.
  MessageResult MessageBox(const std::string& caption, const std::string& text, MessageIcon,
                           MessageButtons) override {
    boxes.push_back({caption, text});
    return next_result;
  }
  // Each dialog records one string in asked (the caption, or the start folder for OpenFileDialog)
  // and takes its answer from its own queue.
  std::optional<std::string> InputBox(const std::string& caption, const std::string&,
                                      const std::string&) override {
    asked.push_back(caption);
    return Pop(inputs);
  }
  std::optional<std::string> OpenFileDialog(const std::string& start_folder,
                                            const std::string&) override {
    asked.push_back(start_folder);
    return Pop(files);
  }
  std::optional<std::string> FolderDialog(const std::string& caption,
                                          const std::string&) override {
    asked.push_back(caption);
    return Pop(folders);
  }

  std::vector<Box> boxes;
  std::vector<std::string> asked;
  // Each entry answers one call, front first; a nullopt entry and an empty queue both give the
  // caller nullopt.
  std::deque<std::optional<std::string>> inputs, files, folders;
  MessageResult next_result = MessageResult::kOk;

 private:
  // Copies the front before popping it, so the returned value outlives its removal from the queue.
  static std::optional<std::string> Pop(std::deque<std::optional<std::string>>& queue) {
    if (queue.empty()) return std::nullopt;
    auto value = queue.front();
    queue.pop_front();
    return value;
  }
};

}  // namespace tattlo::testing
