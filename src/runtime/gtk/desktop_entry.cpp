#include "runtime/gtk/desktop_entry.h"

#include <gio/gio.h>

#include <system_error>

#include "base/atomic_file.h"

namespace zov::runtime::gtk {

namespace {

// A user's mimeapps.list larger than this is left alone.
constexpr std::size_t kMimeListLimit = 1024 * 1024;

bool valid_scheme(const std::string& s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s)
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::string exec_quoted(const std::string& path) {
  // Inside double quotes the format reserves " ` $ \ (each escaped with a backslash) and % (doubled);
  // then the whole value is a string value, whose own escape for a backslash is doubling it.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\')
      value += "\\\\";
    else
      value += c;
  }
  return value;
}

std::string exec_line(const std::string& exe) {
  if (exe.find('%') == std::string::npos) return exec_quoted(exe) + " %u";
  // GLib looks the program up before it turns "%%" back into "%", so such a path cannot be the
  // program itself: a shell starts it, with the path as plain data in $0.
  return exec_quoted("/bin/sh") + " -c " + exec_quoted("exec \"$0\" \"$@\"") + " " + exec_quoted(exe) + " %u";
}

std::string desktop_entry_text(const std::string& exe, const std::string& name, const std::string& scheme) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         name +
         "\n"
         "Exec=" +
         exec_line(exe) +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/" +
         scheme + ";\n";
}

base::Result<void> register_scheme_handler(const std::string& app_id, const std::string& name,
                                           const std::string& scheme) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail("the program's own path is unknown: " + ec.message());
  return register_scheme_handler(HandlerPlaces{exe.string(), g_get_user_data_dir(), g_get_user_config_dir()}, app_id,
                                 name, scheme);
}

base::Result<void> register_scheme_handler(const HandlerPlaces& places, const std::string& app_id,
                                           const std::string& name, const std::string& scheme) {
  if (!valid_scheme(scheme)) return base::fail("not a URL scheme: " + scheme);
  const std::string& exe_text = places.exe;
  // A desktop entry is UTF-8 text: a path that is not would be read back as something else, or not at all.
  bool fits = g_utf8_validate(exe_text.data(), gssize(exe_text.size()), nullptr);
  for (unsigned char c : exe_text)
    if (c < 32 || c == 127) fits = false;
  if (!fits) return base::fail("the program's path cannot stand in a desktop entry");

  std::error_code ec;
  std::filesystem::path dir = places.data_dir / "applications";
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::fail("the applications directory could not be made: " + ec.message());
  std::string entry = app_id + ".desktop";
  std::filesystem::path file = dir / entry;
  // Written and read by the shell's own file helpers, whose descriptors are close-on-exec (GLib's
  // are not, and the engine may start a process meanwhile).
  if (auto written = base::write_file_atomically(file, desktop_entry_text(exe_text, name, scheme)); !written) {
    return written;
  }
  // The default goes into the user's mimeapps.list, as xdg-mime would write it; other entries stay.
  std::string type = "x-scheme-handler/" + scheme;
  const std::filesystem::path& config = places.config_dir;
  std::filesystem::create_directories(config, ec);
  if (ec) return base::fail("the configuration directory could not be made: " + ec.message());
  std::filesystem::path list = config / "mimeapps.list";
  // A list kept elsewhere and linked here (as dotfile managers do) is written where it lives: saving
  // over the link would cut it off.
  if (std::filesystem::is_symlink(list, ec)) {
    std::filesystem::path target = std::filesystem::weakly_canonical(list, ec);
    if (ec) return base::fail(list.string() + ": " + ec.message());
    list = target;
  }
  GError* error = nullptr;
  GKeyFile* keys = g_key_file_new();
  if (std::filesystem::symlink_status(list, ec).type() != std::filesystem::file_type::not_found) {
    const auto text = base::read_file_bounded(list, kMimeListLimit);
    if (!text) {
      g_key_file_unref(keys);
      return base::fail(list.string() + ": not a readable file of at most " + std::to_string(kMimeListLimit) +
                        " bytes");
    }
    if (!g_key_file_load_from_data(keys, text->data(), text->size(),
                                   GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error)) {
      std::string why = error->message;
      g_clear_error(&error);
      g_key_file_unref(keys);
      return base::fail(list.string() + ": " + why);
    }
  }
  g_key_file_set_string(keys, "Default Applications", type.c_str(), entry.c_str());
  gchar* added = g_key_file_get_string(keys, "Added Associations", type.c_str(), nullptr);
  std::string others = added ? added : "";
  g_free(added);
  if ((";" + others + ";").find(";" + entry + ";") == std::string::npos)
    g_key_file_set_string(keys, "Added Associations", type.c_str(), (entry + ";" + others).c_str());
  gsize length = 0;
  gchar* data = g_key_file_to_data(keys, &length, nullptr);
  g_key_file_unref(keys);
  const std::string text = data != nullptr ? std::string(data, length) : std::string();
  g_free(data);
  return base::write_file_atomically(list, text);
}

}  // namespace zov::runtime::gtk
