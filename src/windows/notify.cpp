/*
 * Reads a page's note from JSON and passes it to the system when the calling window, the title and
 * the recent rate allow it. zov_notify makes its checks in that order and asks admit_note last, so
 * a note refused for another reason uses none of the allowance held in the Pace.
 */
#include "windows/notify.h"

#include <algorithm>

#include "runtime/app.h"
#include "windows/labels.h"
#include "windows/window_builder.h"

namespace zov::windows {

base::Result<Note> read_note(const base::Json& value, const std::string& path) {
  auto reader = base::RecordReader::open(value, {"title", "body", "tag", "urgent"}, base::RecordForm::object, path);
  if (!reader) return std::move(reader).take_error();
  Note note;
  // The title is the one member without a default. An empty one passes here and is refused by
  // zov_notify after cleaning.
  auto title = reader->string("title");
  if (!title) return std::move(title).take_error();
  auto body = reader->or_default("body", base::read_string, std::string());
  if (!body) return std::move(body).take_error();
  auto tag = reader->or_default("tag", base::read_string, std::string());
  if (!tag) return std::move(tag).take_error();
  auto urgent = reader->or_default("urgent", base::read_bool, false);
  if (!urgent) return std::move(urgent).take_error();
  return Note{std::move(title).value(), std::move(body).value(), std::move(tag).value(), urgent.value()};
}

bool admit_note(Pace& pace, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(pace.mutex);
  // A time after now (which a monotonic clock should not give) stays.
  std::erase_if(pace.times, [now](auto at) { return at <= now && now - at >= kNotePeriod; });
  // Refused notes are not recorded, so repeated attempts do not lengthen the wait; a place frees
  // up once the oldest time reaches kNotePeriod.
  if (pace.times.size() >= kNotesPerMinute) return false;
  pace.times.push_back(now);
  return true;
}

base::Result<void> zov_notify(runtime::App& app, Pace& pace, std::string_view caller, const Note& note) {
  // Block windows may send notes as well; only a label of no known kind is refused.
  if (!window_kind_of(caller)) return base::fail(std::string(kNotAWindow));
  const std::string title = title_text(note.title, kNoteTitleLimit);
  if (title.empty()) return base::fail(std::string(kEmptyNote));
  std::string body = title_text(note.body, kNoteBodyLimit);
  if (!admit_note(pace, app.clock().now())) return base::fail(std::string(kTooManyNotes));
  // A note the system failed to show still counts against the limit.
  return app.notify(title, body.empty() ? std::nullopt : std::optional<std::string>(std::move(body)));
}

}  // namespace zov::windows
