// The single-instance hand-over message a later launch sends: a message the first instance reads gives
// argv and a working directory that, sent again, read the same; and any argv and directory go through.
#include <vector>

#include "fuzz_support.h"
#include "runtime/gtk/instance_lock.h"

namespace {

using namespace zov;

std::string joined(const std::vector<std::string>& argv, const std::string& cwd) {
  std::string out = cwd;
  for (const auto& a : argv) out += "|" + a;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(fuzz::text_of(data, size));
  std::vector<std::string> argv;
  std::string cwd;
  if (runtime::gtk::decode_hand_over(message, argv, cwd)) {
    const std::string again = runtime::gtk::encode_hand_over(argv, cwd);
    fuzz::require(again.size() <= message.size(), "the message grew when sent again", message, again);
    std::vector<std::string> argv2;
    std::string cwd2;
    fuzz::require(runtime::gtk::decode_hand_over(again, argv2, cwd2) && argv2 == argv && cwd2 == cwd,
                  "a hand-over sent again reads otherwise", joined(argv, cwd), joined(argv2, cwd2));
  }
  // The input's bytes as an argv of its own, split at NUL bytes, the first piece the directory.
  std::vector<std::string> pieces(1);
  for (char c : message) {
    if (c == '\0')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  const std::string sent = runtime::gtk::encode_hand_over({pieces.begin() + 1, pieces.end()}, pieces.front());
  std::vector<std::string> got;
  std::string got_cwd;
  fuzz::require(runtime::gtk::decode_hand_over(sent, got, got_cwd) && got_cwd == pieces.front() &&
                    got == std::vector<std::string>(pieces.begin() + 1, pieces.end()),
                "an argv does not reach the first instance as it was given", message);
  return 0;
}
