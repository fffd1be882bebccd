#pragma once
// Page notifications shown as the application's own, at most 12 in any minute over all windows.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "windows/pace.h"

namespace zov::runtime {
class App;
}

namespace zov::windows {

inline constexpr std::string_view kNotAWindow = "not a window of ZOV";
inline constexpr std::string_view kEmptyNote = "an empty note";
inline constexpr std::string_view kTooManyNotes = "too many notifications";
inline constexpr std::size_t kNotesPerMinute = 12;
inline constexpr std::chrono::seconds kNotePeriod{60};
inline constexpr std::size_t kNoteTitleLimit = 120;
inline constexpr std::size_t kNoteBodyLimit = 300;

// A page's note as sent. `tag` and `urgent` are read (so a wrong type is refused) and not used.
struct Note {
  std::string title;
  std::string body;
  std::string tag;
  bool urgent = false;
};

// title required; body and tag empty and urgent false when missing; members of other names ignored.
base::Result<Note> read_note(const base::Json& value, const std::string& path);

// Records `now` when fewer than 12 notes were accepted in the minute before it; false when refused.
bool admit_note(Pace& pace, std::chrono::steady_clock::time_point now);

// Shows the note as a system notification; the facility's own error text when it was not shown.
// Any thread (the facility is reached on the main thread).
base::Result<void> zov_notify(runtime::App& app, Pace& pace, std::string_view caller, const Note& note);

}  // namespace zov::windows
